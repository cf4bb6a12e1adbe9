// What a tunnel service that died without cleaning up left in the system: on Linux its device,
// routing rules and routes, settings and DNS entry, as its runner recorded them (see
// net_record_linux.h). On Windows the adapter and its settings end with the runner's process,
// so there is nothing to clear. Call it only while no tunnel service of that name runs.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

// Undoes what the dead runner recorded; nothing recorded is success.
Status clearTunnelLeftovers(const std::string& tunnelName);

} // namespace velmaro
