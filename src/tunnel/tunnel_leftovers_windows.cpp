/*
 * Succeeds for any name, so callers need no platform check.
 */
#include "tunnel/tunnel_leftovers.h"

namespace velmaro {

Status clearTunnelLeftovers(const std::string&) {
    return {};
}

} // namespace velmaro
