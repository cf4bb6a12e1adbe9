// Which entries of the system's listings count as other WireGuard tunnels.
#include <gtest/gtest.h>

#include "diag/tunnel_rules.h"

namespace velmaro {
namespace {

using Names = std::vector<std::string>;

TEST(DiagTunnelRules, ServiceListing) {
    const struct {
        const char* what;
        std::vector<ServiceEntry> listing;
        Names expected;
    } cases[] = {
        {"no tunnel services", {{"Dhcp", true}, {"RpcSs", true}}, {}},
        {"two others beside our own, in the listing's order",
         {{"WireGuardTunnel$office", true},
          {"Dnscache", true},
          {"WireGuardTunnel$velmarovpn", true},
          {"WireGuardTunnel$home", true}},
         {"office", "home"}},
        {"our own in another letter case",
         {{"WireGuardTunnel$VelmaroVPN", true}, {"WireGuardTunnel$VELMAROVPN", true}},
         {}},
        {"the prefix in another letter case is not a tunnel",
         {{"wireguardtunnel$office", true}, {"WIREGUARDTUNNEL$home", true}},
         {}},
        {"stopped and pending tunnels do not count", {{"WireGuardTunnel$office", false}}, {}},
        {"a name that only contains the prefix", {{"MyWireGuardTunnel$x", true}}, {}},
        {"a longer name that begins like ours is another tunnel",
         {{"WireGuardTunnel$velmarovpn2", true}},
         {"velmarovpn2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(otherTunnelServices(c.listing), c.expected) << c.what;
}

TEST(DiagTunnelRules, AListingThatCannotBeReadGivesNone) {
    EXPECT_EQ(otherTunnelServices(fail("accès refusé")), Names{});
}

TEST(DiagTunnelRules, NetworkInterfaces) {
    // Sockets of wireguard-go tunnels, seen from every namespace.
    const auto sockets = [](std::string_view name) {
        return name == "wg-user" || name == "elsewhere" || name == "veth-sock";
    };
    const struct {
        const char* what;
        std::vector<LinkEntry> links;
        Names expected;
    } cases[] = {
        {"loopback and ethernet only", {{1, "lo", "", true}, {2, "eth0", "veth", true}}, {}},
        {"kernel and userspace tunnels by index, our own left out",
         {{9, "wg-user", "tun", true},
          {3, "wg-kernel", "wireguard", true},
          {5, "velmarovpn", "wireguard", true}},
         {"wg-kernel", "wg-user"}},
        {"our own as a userspace tunnel", {{4, "velmarovpn", "tun", true}}, {}},
        {"tunnels that are down do not count",
         {{3, "wg-kernel", "wireguard", false}, {4, "wg-user", "tun", false}},
         {}},
        {"a tun device without a control socket is not WireGuard", {{6, "tun0", "tun", true}}, {}},
        {"a socket names a tunnel only when its tun device is here",
         {{7, "veth-sock", "veth", true}},
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(otherWireguardLinks(c.links, sockets), c.expected) << c.what;
}

} // namespace
} // namespace velmaro
