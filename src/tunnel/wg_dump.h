// The peer lines of `wg show <name> dump`.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "tunnel/tunnel_backend.h"

namespace velmaro {

Result<std::vector<PeerCounters>> parseWgDump(std::string_view dump);

} // namespace velmaro
