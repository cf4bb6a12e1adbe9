// The action given to onTerminationRequest, kept for runTerminationRequest; each edition's
// onTerminationRequest hands it over here.
#pragma once

#include <functional>

namespace velmaro {

void keepTerminationAction(std::function<void()> action);

} // namespace velmaro
