#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/net_record_linux.h"
#include "tunnel/tunnel_net_linux.h"

namespace velmaro {
namespace {

// As `ip -j rule show` prints them with another full tunnel up (wg-quick's two rules).
constexpr char kRulesWithAnotherTunnel[] =
    R"([{"priority":0,"src":"all","table":"local"},)"
    R"({"priority":32764,"src":"all","table":"main","suppress_prefixlen":0},)"
    R"({"priority":32765,"not":null,"src":"all","fwmark":"0xca6c","table":"51820"},)"
    R"({"priority":32766,"src":"all","table":"main"},)"
    R"({"priority":32767,"src":"all","table":"default"}])";
constexpr char kRoutesInTable51822[] =
    R"([{"dst":"default","dev":"wg1","table":"51822","scope":"link"},)"
    R"({"dst":"10.0.0.0/8","dev":"eth0"},)"
    R"({"type":"local","dst":"127.0.0.1","dev":"lo","table":"local"}])";

TEST(TunnelRouting, UseOfTablesMarksAndPriorities) {
    RoutingUse u = routingUseFrom(kRoutesInTable51822, kRulesWithAnotherTunnel);
    EXPECT_EQ(u.tables, (std::vector<unsigned>{51820, 51822}));
    EXPECT_EQ(u.marks, (std::vector<unsigned>{51820}));
    EXPECT_EQ(u.lowestPriority, 32764u);

    RoutingUse none = routingUseFrom("", "not json");
    EXPECT_TRUE(none.tables.empty() && none.marks.empty());
    EXPECT_EQ(none.lowestPriority, 0u);
}

TEST(TunnelRouting, FirstFreeTableSkipsWhatEitherFamilyUses) {
    RoutingUse v4{.tables = {51820}, .marks = {51821}}, v6{.tables = {51822}}, empty;
    EXPECT_EQ(firstFreeTable(empty, empty, 51820), 51820u);
    EXPECT_EQ(firstFreeTable(v4, empty, 51820), 51822u);
    EXPECT_EQ(firstFreeTable(v4, v6, 51820), 51823u);
    EXPECT_EQ(firstFreeTable(empty, RoutingUse{.marks = {51820}}, 51820), 51821u);
}

TEST(TunnelRouting, PlanClearsHostBitsAndRoutesEachPrefixOnce) {
    WgConfig c;
    c.peers.push_back({.allowedIps = {"10.66.0.1/24", "10.66.0.9/24", "0.0.0.0/0", "fd66::1/64",
                                      "192.0.2.7/32", "fd66::/64", "::/0"}});
    auto plan = planRoutes(c);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->default4);
    EXPECT_TRUE(plan->default6);
    EXPECT_EQ(plan->others4, (std::vector<std::string>{"10.66.0.0/24", "192.0.2.7/32"}));
    EXPECT_EQ(plan->others6, (std::vector<std::string>{"fd66::/64"}));

    c.peers[0].allowedIps = {"10.66.0.0/24", "not a prefix"};
    EXPECT_FALSE(planRoutes(c));
}

TEST(TunnelRecord, UndoLinesAndTheRecordRoundTrip) {
    EXPECT_EQ(undoLine("rule add not fwmark 51821 table 51821 pref 32763"),
              "rule del not fwmark 51821 table 51821 pref 32763");
    EXPECT_EQ(undoLine("route add 10.66.0.0/24 dev velmarovpn"),
              "route del 10.66.0.0/24 dev velmarovpn");

    NetChanges c{.bootId = "b1",
                 .device = "velmarovpn",
                 .table = 51821,
                 .v4 = {"route add 0.0.0.0/0 dev velmarovpn table 51821"},
                 .v6 = {"rule add table main suppress_prefixlength 0 pref 32762"},
                 .srcValidMark = "0\n",
                 .dnsMethod = "netns-file",
                 .dnsTarget = "/etc/netns/x/resolv.conf",
                 .dnsPrevious = "# before\n"};
    auto back = netChangesFromJson(netChangesToJson(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
    NetChanges file{.bootId = "b1",
                    .dnsMethod = "resolver-file",
                    .dnsTarget = "/etc/resolv.conf",
                    .dnsPreviousLink = "../run/NetworkManager/resolv.conf",
                    .dnsPreviousMode = 0600,
                    .dnsWritten = "nameserver 10.66.0.1\n"};
    EXPECT_EQ(*netChangesFromJson(netChangesToJson(file)), file);
    NetChanges bare{.bootId = "b1"};
    EXPECT_EQ(*netChangesFromJson(netChangesToJson(bare)), bare);
    EXPECT_FALSE(netChangesFromJson(R"({"boot_id":"b1"})"));
    EXPECT_FALSE(netChangesFromJson("{"));
}

} // namespace
} // namespace velmaro
