// The exit codes a tunnel service reports when it ends, shared by the runners of both
// platforms. The helper shows them in the stopped-tunnel message.
#pragma once

#include <cstdint>

namespace velmaro {

enum TunnelExitCode : uint32_t {
    kTunnelExitOk = 0,
    kTunnelExitLoadConfig = 2, // file unreadable, undecryptable or unparsable
    kTunnelExitCreateAdapter = 3,
    kTunnelExitResolveEndpoint = 4,
    kTunnelExitFirewall = 5,  // routing rules that keep the endpoint outside the tunnel
    kTunnelExitSetConfig = 6, // keys and peer
    kTunnelExitBringUp = 7,
    kTunnelExitSetNetConfig = 10, // addresses, routes, DNS
    kTunnelExitAdapterLost = 12,  // the adapter went away while running
    kTunnelExitAborted = 1067,    // the process ended without reporting (Windows' value)
};

} // namespace velmaro
