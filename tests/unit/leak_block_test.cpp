// The leak block's plan, its record and the nftables script made from it.
#include <gtest/gtest.h>

#include "tunnel/leak_block.h"
#include "tunnel/nft_ruleset.h"

namespace velmaro::test {
namespace {

// Checks the path from a WireGuard configuration to firewall text. A configuration becomes a plan,
// the plan goes to JSON and back, and nftables scripts are made from it and searched as plain
// strings. configWith supplies one peer and fixed DNS servers of both families, so a test varies
// just the allowed ranges and the interface addresses. The script tests start from fullPlan or
// from a plan of their own, and share no state.
WgConfig configWith(std::vector<std::string> allowed,
                    std::vector<std::string> addresses = {"10.66.0.2/32", "fd66::2/128"}) {
    WgConfig c;
    c.name = "velmarovpn";
    c.addresses = std::move(addresses);
    c.dns = {"10.66.0.1", "fd66::1"};
    WgPeer peer;
    peer.endpoint = "fr1.example:51820";
    peer.allowedIps = std::move(allowed);
    c.peers = {peer};
    return c;
}

TEST(LeakBlockPlan, FullMeansARouteOfEverythingInEitherFamily) {
    struct Case {
        std::vector<std::string> allowed;
        bool full;
    } cases[] = {
        {{"0.0.0.0/0"}, true},
        {{"::/0"}, true},
        {{"0.0.0.0/0", "::/0"}, true},
        {{"10.66.0.0/24", "::/0"}, true},
        {{"0.0.0.0/1", "128.0.0.0/1"}, false},
        {{"10.66.0.0/24", "fd66::/64"}, false},
        {{}, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(isFullTunnel(configWith(c.allowed)), c.full) << c.allowed.size();
}

TEST(LeakBlockPlan, SplitsAddressesAndServersByFamily) {
    auto p = planLeakBlock(configWith({"0.0.0.0/0"}), {"203.0.113.5:51820"}, 51820, true);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->device, "velmarovpn");
    EXPECT_EQ(p->endpointHost, "fr1.example");
    EXPECT_EQ(p->endpoints, std::vector<std::string>{"203.0.113.5:51820"});
    EXPECT_EQ(p->dns4, std::vector<std::string>{"10.66.0.1"});
    EXPECT_EQ(p->dns6, std::vector<std::string>{"fd66::1"});
    EXPECT_EQ(p->addresses4, std::vector<std::string>{"10.66.0.2"});
    EXPECT_EQ(p->addresses6, std::vector<std::string>{"fd66::2"});
    EXPECT_TRUE(p->persist);
}

// The firewall is given these texts: nothing that is not an address gets through.
TEST(LeakBlockPlan, RefusesWhatIsNotAnAddress) {
    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. The entries with " accept"
    // or a newline and brace would become rule text if copied into a script. IPv6 needs brackets
    // to separate its port, and IPv4 must not have them.
    const std::vector<std::string> badEndpoints[] = {
        {},
        {"fr1.example:51820"},
        {"203.0.113.5"},
        {"203.0.113.5:0"},
        {"203.0.113.5:65536"},
        {"203.0.113.5:51820 accept"},
        {"203.0.113.5:51820\n}"},
        {"2001:db8::1:51820"},
        {"[203.0.113.5]:51820"},
    };
    for (auto& e : badEndpoints)
        EXPECT_FALSE(planLeakBlock(configWith({"0.0.0.0/0"}), e, 0, false))
            << (e.empty() ? "" : e[0]);
    // The endpoint is valid from here on, so a refusal must come from the DNS server or the
    // interface address.
    auto badDns = configWith({"0.0.0.0/0"});
    badDns.dns = {"10.66.0.1; drop"};
    EXPECT_FALSE(planLeakBlock(badDns, {"203.0.113.5:51820"}, 0, false));
    EXPECT_FALSE(planLeakBlock(configWith({"0.0.0.0/0"}, {"10.66.0.2/32 }"}), {"203.0.113.5:51820"},
                               0, false));
    // A bracketed IPv6 endpoint passes, which shows that the refusals above are not a refusal of
    // everything.
    EXPECT_TRUE(planLeakBlock(configWith({"::/0"}), {"[2001:db8::1]:51820"}, 0, false));
}

TEST(LeakBlockPlan, RecordRoundTripsAndRejectsTamperedValues) {
    // The mark 51821 differs from the port 51820, so a record that confused the two would fail the
    // comparison.
    auto p = planLeakBlock(configWith({"0.0.0.0/0", "::/0"}),
                           {"203.0.113.5:51820", "[2001:db8::1]:51820"}, 51821, false);
    ASSERT_TRUE(p);
    auto back = leakBlockFromJson(leakBlockToJson(*p));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, *p);

    // These plans are filled in directly, without planLeakBlock, so it is the reading of the
    // record that has to refuse them.
    for (std::string bad :
         {std::string("not json"), std::string("{}"),
          leakBlockToJson(LeakBlockPlan{.device = "velmarovpn", .endpoints = {"1.2.3.4:1 accept"}}),
          leakBlockToJson(LeakBlockPlan{.device = "velmarovpn", .dns4 = {"10.0.0.1 }"}}),
          leakBlockToJson(LeakBlockPlan{.device = "wg\" accept"})})
        EXPECT_FALSE(leakBlockFromJson(bad)) << bad;
}

// The result is dereferenced unchecked because the inputs are fixed and valid. A mark of 0 gives a
// plan without mark rules.
LeakBlockPlan fullPlan(unsigned mark = 51820) {
    return *planLeakBlock(configWith({"0.0.0.0/0"}), {"198.18.0.1:51820"}, mark, false);
}

// A substring match: a fragment in the middle of a longer rule counts, and the order of rules is
// not checked.
bool has(const std::string& script, const std::string& line) {
    return script.find(line) != std::string::npos;
}

TEST(NftRuleset, ReplacesOurTableInOneBatch) {
    const std::string s = nftBlockScript(fullPlan());
    // Declared, deleted and made again: valid whether the table exists or not, and atomic.
    EXPECT_TRUE(s.starts_with("table inet velmarovpn\ndelete table inet velmarovpn\n"
                              "table inet velmarovpn {\n"))
        << s;
    EXPECT_EQ(s.find("flush ruleset"), std::string::npos) << "other tables are never touched";
    // Lifting declares the table before deleting it too, so it also works when the table is
    // absent.
    EXPECT_EQ(nftLiftScript(), "table inet velmarovpn\ndelete table inet velmarovpn\n");
}

TEST(NftRuleset, LetsOutOnlyTheTunnelItsEndpointAndTheLinkProtocols) {
    const std::string s = nftBlockScript(fullPlan());
    for (const char* line : {
             "type filter hook output priority filter; policy drop;",
             "oifname \"lo\" accept",
             "oifname \"velmarovpn\" ip daddr { 10.66.0.1 } meta l4proto { udp, tcp } th dport 53 "
             "accept",
             "oifname \"velmarovpn\" ip6 daddr { fd66::1 } meta l4proto { udp, tcp } th dport 53 "
             "accept",
             "meta l4proto { udp, tcp } th dport 53 drop",
             "oifname \"velmarovpn\" accept",
             "ip daddr 198.18.0.1 udp dport 51820 accept",
             "udp sport 68 udp dport 67 accept",
             "udp sport 546 udp dport 547 accept",
             "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept",
         })
        EXPECT_TRUE(has(s, line)) << line << "\n" << s;
    // DNS is decided before the tunnel's general permit, so other servers over it are dropped.
    EXPECT_LT(s.find("th dport 53 drop"), s.find("oifname \"velmarovpn\" accept"));
}

TEST(NftRuleset, AntiSpoofingAndMarkRestoreFollowThePlan) {
    const std::string marked = nftBlockScript(fullPlan(51820));
    EXPECT_TRUE(has(marked, "iifname != \"velmarovpn\" ip daddr { 10.66.0.2 } fib saddr type != "
                            "local drop"));
    EXPECT_TRUE(has(marked, "iifname != \"velmarovpn\" ip6 daddr { fd66::2 } fib saddr type != "
                            "local drop"));
    // The first rule copies the connection's mark back to a packet, the second saves the mark
    // 51820 of a packet in its connection.
    EXPECT_TRUE(has(marked, "meta l4proto udp meta mark set ct mark"));
    EXPECT_TRUE(has(marked, "meta l4proto udp meta mark 51820 ct mark set meta mark"));
    const std::string unmarked = nftBlockScript(fullPlan(0));
    EXPECT_FALSE(has(unmarked, "ct mark")) << unmarked;
}

TEST(NftRuleset, AnIpv6EndpointAndNoServersOfAFamily) {
    // Addresses, DNS and endpoint are all IPv6 here, so an IPv4 set would have no members, and nft
    // does not parse an empty one.
    auto c = configWith({"::/0"}, {"fd66::2/128"});
    c.dns = {"fd66::1"};
    auto p = planLeakBlock(c, {"[2001:db8::1]:51820"}, 0, false);
    ASSERT_TRUE(p);
    const std::string s = nftBlockScript(*p);
    EXPECT_TRUE(has(s, "ip6 daddr 2001:db8::1 udp dport 51820 accept")) << s;
    EXPECT_FALSE(has(s, " ip daddr {")) << "no empty IPv4 set";
    EXPECT_TRUE(has(s, "policy drop")) << "IPv4 is blocked too: the chain is of both families";
}

} // namespace
} // namespace velmaro::test
