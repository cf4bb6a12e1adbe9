// The leak block's scripts as nftables itself reads them: checked, never applied.
#include <gtest/gtest.h>

#include <unistd.h>

#include "sys/process.h"
#include "tunnel/leak_block.h"
#include "tunnel/nft_ruleset.h"

namespace velmaro::test {
namespace {

// Three scripts go through nft: the block for a full configuration, the block for a sparse one,
// and the script that lifts it.
TEST(NftRulesetLinux, NftablesAcceptsEveryScript) {
    const std::string nft = systemProgram("nft");
    if (nft.empty() || ::geteuid() != 0)
        GTEST_SKIP() << "needs nft and root (it checks against the kernel's tables)";
    WgConfig c;
    c.name = "velmarovpn";
    c.addresses = {"10.66.0.2/32", "fd66::2/128"};
    c.dns = {"10.66.0.1", "fd66::1"};
    c.peers = {WgPeer{.endpoint = "198.18.0.1:51820", .allowedIps = {"0.0.0.0/0"}}};
    // Planned before c is stripped below: IPv4 and IPv6 addresses, two DNS servers and an endpoint
    // of each family.
    auto both = planLeakBlock(c, {"198.18.0.1:51820", "[fd18::1]:51820"}, 51820, false);
    c.dns.clear();
    c.addresses = {"10.66.0.2/32"};
    auto bare = planLeakBlock(c, {"198.18.0.1:51820"}, 0, false);
    ASSERT_TRUE(both && bare);
    // The lift script takes no plan, so one check covers it.
    for (const std::string& script :
         {nftBlockScript(*both), nftBlockScript(*bare), nftLiftScript()}) {
        // "-f -" makes nft read the script from standard input, so no temporary file is needed.
        auto r = runChecked(nft, {"--check", "-f", "-"}, {.stdinData = script});
        EXPECT_TRUE(r) << (r ? "" : r.error().text) << "\n" << script;
    }
}

} // namespace
} // namespace velmaro::test
