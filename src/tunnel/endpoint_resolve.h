// The peer endpoint's addresses, as the helper resolves them before a full tunnel starts: the
// leak block lets exactly these through, and the runner uses the first.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

// "host:port" to "a.b.c.d:port" / "[v6]:port" texts, IPv4 first; an address is given back as
// it is. Fails with the resolver's message.
Result<std::vector<std::string>> resolveEndpointAddresses(const std::string& endpoint);

} // namespace velmaro
