#include "sys/descriptor_limit.h"

namespace velmaro {

// Sockets and handles have no per-process soft limit to raise here.
void raiseDescriptorLimit() {}

} // namespace velmaro
