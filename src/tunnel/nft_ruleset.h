// The Linux leak block as an nftables script: one table of ours, family inet, replaced as one
// transaction (the table is declared, deleted and made again in a single batch, so the old
// rules hold until the new ones do). Nothing here touches another table.
#pragma once

#include <string>

#include "tunnel/leak_block.h"

namespace velmaro {

inline constexpr char kNftTable[] = "velmarovpn";

// The batch that puts `plan` in place, whether a table of ours exists or not.
std::string nftBlockScript(const LeakBlockPlan& plan);
// The batch that removes the table of ours, whether it exists or not.
std::string nftLiftScript();

} // namespace velmaro
