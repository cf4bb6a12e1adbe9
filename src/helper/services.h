// The two service roles of the executable.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

// The privileged helper, under the service dispatcher (Windows) or as a daemon (Linux).
Status runHelperService();
// The WireGuard tunnel service for the configuration at `configPath`.
Status runTunnelService(const std::string& configPath);

} // namespace velmaro
