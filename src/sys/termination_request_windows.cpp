#include "sys/termination_action.h"
#include "sys/termination_request.h"

namespace velmaro {

// No signals to hold: a console's Ctrl-C does not reach a program without a console, and the
// session's end arrives as window messages.
void holdTerminationRequests() {}

void onTerminationRequest(std::function<void()> action) {
    keepTerminationAction(std::move(action));
}

} // namespace velmaro
