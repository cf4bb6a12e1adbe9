// The interface process: single instance, start-up decision, and the running interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/roles.h"

namespace velmaro {

using InstallStateFn = std::function<InstallState(const std::string&)>;

void runGUI(const std::string& exePath, const std::vector<std::string>& args,
            const InstallStateFn& state = {});

} // namespace velmaro
