/*
 * Turns sample leak-block plans into filters with wfpFiltersFor and compares the result as text,
 * one line per filter. The number after permit or block ranks the filter: narrow permits at 3 beat
 * the DNS block at 2, which beats the general permits at 1, with the block of everything else at
 * 0. One test builds expected tables by joining named fragments in output order; the other breaks
 * one field of a valid plan at a time and checks the exact error text.
 */
#include <gtest/gtest.h>

#include "tunnel/wfp_filters.h"

namespace velmaro {
namespace {

LeakBlockPlan dualStackPlan() {
    return LeakBlockPlan{.device = "velmarovpn",
                         .endpointHost = "vpn.example",
                         .endpoints = {"192.0.2.7:51820"},
                         .dns4 = {"10.77.0.1"},
                         .dns6 = {"fd00::1"},
                         .addresses4 = {"10.77.0.2"},
                         .addresses6 = {"fd00::2"}};
}

// A refused plan is recorded as a failure and yields an empty list, so the caller's comparison
// fails too and no missing value is read.
std::vector<std::string> lines(const LeakBlockPlan& p) {
    auto filters = wfpFiltersFor(p);
    EXPECT_TRUE(filters) << filters.error().text;
    std::vector<std::string> out;
    for (const auto& f : filters.value_or(std::vector<WfpFilter>{}))
        out.push_back(describeWfpFilter(f));
    return out;
}

using Lines = std::vector<std::string>;

Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The tunnel service's UDP to one endpoint, out and in.
Lines endpoint(const std::string& family, const std::string& address, int port) {
    // The address is pasted as given, so callers must pass IPv6 with its zero groups written out.
    // The service name ends in the device, so this fits only plans whose device is "velmarovpn".
    const std::string rest = " permit 3: protocol=17 remote-address=" + address +
                             " remote-port=" + std::to_string(port) +
                             " service=WireGuardTunnel$velmarovpn";
    return {"connect-" + family + rest, "accept-" + family + rest};
}

// Repeating a field means either value matches, while different fields must all match: UDP or TCP,
// to port 53 of this server, from the tunnel address.
const Lines kDns4 = {"connect-v4 permit 3: protocol=17 protocol=6 remote-port=53 "
                     "remote-address=10.77.0.1 local-address=10.77.0.2"};
const Lines kDns6 = {"connect-v6 permit 3: protocol=17 protocol=6 remote-port=53 "
                     "remote-address=fd00:0:0:0:0:0:0:1 local-address=fd00:0:0:0:0:0:0:2"};
const Lines kDnsBlock = {
    "connect-v4 block 2: protocol=17 protocol=6 remote-port=53",
    "accept-v4 block 2: protocol=17 protocol=6 remote-port=53",
    "connect-v6 block 2: protocol=17 protocol=6 remote-port=53",
    "accept-v6 block 2: protocol=17 protocol=6 remote-port=53",
};
const Lines kTunnel4 = {"connect-v4 permit 1: local-address=10.77.0.2",
                        "accept-v4 permit 1: local-address=10.77.0.2"};
const Lines kTunnel6 = {"connect-v6 permit 1: local-address=fd00:0:0:0:0:0:0:2",
                        "accept-v6 permit 1: local-address=fd00:0:0:0:0:0:0:2"};
// What every plan lets through beside the tunnel, then the block of everything else.
const Lines kRest = {
    "connect-v4 permit 1: flags&=1",
    "accept-v4 permit 1: flags&=1",
    "connect-v6 permit 1: flags&=1",
    "accept-v6 permit 1: flags&=1",
    "connect-v4 permit 1: protocol=17 local-port=68 remote-port=67",
    "accept-v4 permit 1: protocol=17 local-port=68 remote-port=67",
    "connect-v6 permit 1: protocol=17 local-port=546 remote-port=547",
    "accept-v6 permit 1: protocol=17 local-port=546 remote-port=547",
    "connect-v6 permit 1: protocol=58 icmp-type=133 icmp-type=135 icmp-type=136",
    "accept-v6 permit 1: protocol=58 icmp-type=134 icmp-type=135 icmp-type=136 icmp-type=137",
    "connect-v4 block 0:",
    "accept-v4 block 0:",
    "connect-v6 block 0:",
    "accept-v6 block 0:",
};

TEST(WfpFilters, OnePlanGivesItsTableInOrder) {
    struct Case {
        const char* what;
        LeakBlockPlan plan;
        Lines want;
    };
    auto v4only = dualStackPlan();
    v4only.dns6.clear();
    v4only.addresses6.clear();
    // Copied after the IPv6 fields were cleared, so an IPv6 endpoint is permitted although the
    // tunnel carries only IPv4. Its filters come first because endpoints keep the plan's order.
    auto twoEndpoints = v4only;
    twoEndpoints.endpoints = {"[2001:db8::5]:443", "192.0.2.8:53"};
    // dns6 stays set, but its permit needs a local tunnel address to match on. Without one, kDns6
    // drops out and fd00::1 falls to the DNS block.
    auto dnsWithoutAddress = dualStackPlan();
    dnsWithoutAddress.addresses6.clear();
    const std::vector<Case> cases = {
        {"a dual-stack tunnel", dualStackPlan(),
         join({endpoint("v4", "192.0.2.7", 51820), kDns4, kDns6, kDnsBlock, kTunnel4, kTunnel6,
               kRest})},
        {"an IPv4-only tunnel: no IPv6 passes but loopback, DHCPv6 and neighbour discovery", v4only,
         join({endpoint("v4", "192.0.2.7", 51820), kDns4, kDnsBlock, kTunnel4, kRest})},
        {"endpoints of both families, one on the DNS port: above the DNS block", twoEndpoints,
         join({endpoint("v6", "2001:db8:0:0:0:0:0:5", 443), endpoint("v4", "192.0.2.8", 53), kDns4,
               kDnsBlock, kTunnel4, kRest})},
        {"an IPv6 DNS server without an IPv6 tunnel address stays blocked", dnsWithoutAddress,
         join({endpoint("v4", "192.0.2.7", 51820), kDns4, kDnsBlock, kTunnel4, kRest})},
        {"an empty plan still blocks both families", LeakBlockPlan{.device = "velmarovpn"},
         join({kDnsBlock, kRest})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines(c.plan), c.want) << c.what;
}

TEST(WfpFilters, APlanWithSomethingElseThanAnAddressIsRefused) {
    // Each change is applied to a fresh valid plan, so the changed field is the only possible
    // cause of the refusal.
    struct Case {
        const char* what;
        void (*change)(LeakBlockPlan&);
        std::string want;
    };
    // The unbracketed "2001:db8::5:443" is itself a valid IPv6 address ending in group 443, so no
    // port can be told apart from it.
    const std::vector<Case> cases = {
        {"a name as endpoint", [](LeakBlockPlan& p) { p.endpoints = {"vpn.example:51820"}; },
         "point d'accès invalide : vpn.example:51820"},
        {"no port", [](LeakBlockPlan& p) { p.endpoints = {"192.0.2.7"}; },
         "point d'accès invalide : 192.0.2.7"},
        {"port 0", [](LeakBlockPlan& p) { p.endpoints = {"192.0.2.7:0"}; },
         "point d'accès invalide : 192.0.2.7:0"},
        {"port past 65535", [](LeakBlockPlan& p) { p.endpoints = {"192.0.2.7:65536"}; },
         "point d'accès invalide : 192.0.2.7:65536"},
        {"IPv6 without brackets", [](LeakBlockPlan& p) { p.endpoints = {"2001:db8::5:443"}; },
         "point d'accès invalide : 2001:db8::5:443"},
        {"IPv6 among the IPv4 addresses", [](LeakBlockPlan& p) { p.addresses4 = {"fd00::2"}; },
         "adresse invalide : fd00::2"},
        {"a prefix as address", [](LeakBlockPlan& p) { p.addresses6 = {"fd00::2/128"}; },
         "adresse invalide : fd00::2/128"},
        {"a name as DNS server", [](LeakBlockPlan& p) { p.dns4 = {"dns.example"}; },
         "serveur DNS invalide : dns.example"},
    };
    for (const auto& c : cases) {
        auto p = dualStackPlan();
        c.change(p);
        auto r = wfpFiltersFor(p);
        // Stops here if the plan was accepted, since the next line reads an error that would not
        // exist.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text, "blocage des fuites : " + c.want) << c.what;
    }
}

} // namespace
} // namespace velmaro
