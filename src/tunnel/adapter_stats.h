// The peer counters of a running tunnel adapter (Windows: the driver's configuration;
// Linux: the WireGuard device through wg).
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "tunnel/tunnel_backend.h"

namespace velmaro {

Result<std::vector<PeerCounters>> adapterPeers(const std::string& tunnelName);

} // namespace velmaro
