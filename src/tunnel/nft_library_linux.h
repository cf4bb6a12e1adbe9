// nftables batches run through libnftables, loaded by the first batch rather than linked (the
// helper only needs it while a full tunnel is blocked); `nft -f -`, started by its full path,
// where the library cannot be loaded.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

// Runs `script` as one nftables transaction: all of it takes effect, or none.
Status runNftScript(const std::string& script);

} // namespace velmaro
