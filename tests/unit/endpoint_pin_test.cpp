/*
 * Checks when an address recorded in a leak block plan may replace the endpoint name of a tunnel
 * configuration, and how an endpoint is split into host and port. Two small builders make a
 * configuration with one peer and a plan with its recorded addresses, and a table pairs them with
 * the expected result. An empty result means that the plan gives no address for this endpoint.
 */
#include <gtest/gtest.h>

#include "tunnel/endpoint_pin.h"

namespace velmaro {
namespace {

WgConfig configWith(const std::string& endpoint, std::vector<std::string> allowed) {
    WgConfig c{.name = "velmarovpn"};
    c.peers.push_back(WgPeer{.endpoint = endpoint, .allowedIps = std::move(allowed)});
    return c;
}

LeakBlockPlan planFor(const std::string& host, std::vector<std::string> endpoints) {
    return LeakBlockPlan{
        .device = "velmarovpn", .endpointHost = host, .endpoints = std::move(endpoints)};
}

TEST(EndpointPin, TheRecordedAddressOnlyForTheSameEndpointOfAFullTunnel) {
    const std::vector<std::string> full = {"0.0.0.0/0"};
    struct Case {
        const char* what;
        WgConfig config;
        std::optional<LeakBlockPlan> plan;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"a name of a full tunnel", configWith("vpn.example:51820", full),
         planFor("vpn.example", {"192.0.2.7:51820", "[2001:db8::7]:51820"}), "192.0.2.7:51820"},
        {"letter case aside", configWith("VPN.Example:51820", {"::/0"}),
         planFor("vpn.example", {"[2001:db8::7]:51820"}), "[2001:db8::7]:51820"},
        {"an IPv6 host with or without brackets", configWith("[2001:db8::7]:51820", full),
         planFor("2001:db8::7", {"[2001:db8::7]:51820"}), "[2001:db8::7]:51820"},
        {"no record", configWith("vpn.example:51820", full), std::nullopt, std::nullopt},
        {"another host", configWith("other.example:51820", full),
         planFor("vpn.example", {"192.0.2.7:51820"}), std::nullopt},
        {"another port", configWith("vpn.example:443", full),
         planFor("vpn.example", {"192.0.2.7:51820"}), std::nullopt},
        {"a plan without addresses", configWith("vpn.example:51820", full),
         planFor("vpn.example", {}), std::nullopt},
        {"not a full tunnel", configWith("vpn.example:51820", {"10.0.0.0/8"}),
         planFor("vpn.example", {"192.0.2.7:51820"}), std::nullopt},
        {"no endpoint", configWith("", full), planFor("", {"192.0.2.7:51820"}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinnedEndpoint(c.config, c.plan), c.want) << c.what;
}

TEST(EndpointPin, SplitsHostAndPort) {
    // The host comes back without its brackets, and the port stays text.
    auto v6 = splitEndpoint("[2001:db8::7]:443");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "2001:db8::7");
    EXPECT_EQ(v6->port, "443");
    // In turn: no port, an empty port, an empty host, nothing at all.
    for (const char* bad : {"vpn.example", "vpn.example:", ":443", ""})
        EXPECT_FALSE(splitEndpoint(bad)) << bad;
}

} // namespace
} // namespace velmaro
