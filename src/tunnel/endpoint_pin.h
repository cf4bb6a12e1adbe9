// The peer endpoint a full tunnel's runner uses while a leak block holds: the address the block
// lets through, taken from its record, instead of a fresh lookup of the name (DNS outside the
// tunnel is blocked, and another answer would not pass the block).
#pragma once

#include <optional>
#include <string>

#include "tunnel/leak_block.h"
#include "tunnel/wg_config.h"

namespace velmaro {

// "host" and "port" of "host:port" or "[v6]:port", the host without brackets; nothing
// without a port.
struct EndpointParts {
    std::string host, port;
};
std::optional<EndpointParts> splitEndpoint(const std::string& endpoint);

// The plan's first endpoint, when `c` is a full tunnel and the plan was made for its first
// peer's endpoint: the same host (letter case aside) and port.
std::optional<std::string> pinnedEndpoint(const WgConfig& c,
                                          const std::optional<LeakBlockPlan>& plan);

} // namespace velmaro
