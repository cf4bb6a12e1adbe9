/*
 * Keeps the interface linkable here; the action passed in is dropped without running.
 */
#include "sys/termination_request.h"

namespace velmaro {

void holdTerminationRequests() {}
void onTerminationRequest(std::function<void()>) {}

} // namespace velmaro
