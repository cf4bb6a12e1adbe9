// Host-name resolution through the system's resolver, with a time limit of our own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

// The addresses `host` resolves to, as text, each once, in the resolver's order. The system
// resolver has no deadline of its own: past `limit` this gives up and the lookup is abandoned
// (it ends, and frees what it holds, whenever the resolver answers). No addresses is an error.
Result<std::vector<std::string>> resolveHost(const std::string& host,
                                             std::chrono::milliseconds limit);

} // namespace velmaro
