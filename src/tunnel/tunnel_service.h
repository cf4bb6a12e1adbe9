// The tunnel service role of the executable.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

// The WireGuard tunnel service for the configuration at `configPath`.
Status runTunnelService(const std::string& configPath);

} // namespace velmaro
