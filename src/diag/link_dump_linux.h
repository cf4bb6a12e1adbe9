// The network interfaces of the current network namespace, from an rtnetlink link dump.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.h"
#include "diag/tunnel_rules.h"

namespace velmaro {

// Asks the kernel for every link of this namespace (RTM_GETLINK dump); no process, no file.
Result<std::vector<LinkEntry>> dumpLinks();

// The links described by the RTM_NEWLINK messages of one or more dump replies; other messages
// are skipped, a malformed message ends the parse. `done` is set on NLMSG_DONE, an NLMSG_ERROR
// gives an error.
Result<std::vector<LinkEntry>> parseLinkMessages(std::span<const std::byte> data, bool& done);

} // namespace velmaro
