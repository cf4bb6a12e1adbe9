/*
 * Turns a leak block plan into a flat list of filter records and prints a record as one line of
 * text. wfpFiltersFor first parses the plan's address and DNS texts, then each endpoint as it
 * reaches it, and returns an error instead of a partial list when one is invalid. The helpers
 * build conditions that a Table collects in the order they are added. Weights, not that order,
 * decide which filter wins, so a permit and the block it pierces must keep their relative weights.
 */
#include "tunnel/wfp_filters.h"

#include <charconv>
#include <optional>

#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
constexpr uint32_t kDnsPort = 53;
constexpr uint32_t kDhcp4Client = 68, kDhcp4Server = 67;
constexpr uint32_t kDhcp6Client = 546, kDhcp6Server = 547;
// Router solicitation (133) goes out, advertisement (134) and redirect (137) come in;
// neighbour solicitation (135) and advertisement (136) go both ways.
constexpr uint32_t kNdpOut[] = {133, 135, 136};
constexpr uint32_t kNdpIn[] = {134, 135, 136, 137};

struct Endpoint {
    IpAddress address;
    uint32_t port = 0;
};

// Splits at the last colon, so "[2001:db8::1]:51820" gives the host "2001:db8::1" and port 51820.
// The host must be a literal address, as a filter condition holds an address and not a name.
std::optional<Endpoint> parseEndpoint(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // Without brackets the split is ambiguous: in "2001:db8::1:51820" the last group could belong
    // to the address, so a host that still holds a colon is refused.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return std::nullopt; // an IPv6 address needs its brackets before the port
    Endpoint e;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), e.port);
    // from_chars stops at the first character that is not a digit, so the end check refuses
    // "51820x". The leading zero test refuses port 0 as well as "053", and the empty test has to
    // come before front().
    if (ec != std::errc() || end != port.data() + port.size() || port.empty() ||
        port.front() == '0' || e.port > 65535)
        return std::nullopt;
    auto a = parseIpAddress(host);
    if (!a)
        return std::nullopt;
    e.address = *a;
    return e;
}

IpPrefix hostPrefix(const IpAddress& a) {
    return IpPrefix{a, a.v6 ? 128 : 32};
}

// Addresses of one family, as host prefixes; fails on anything else.
Result<std::vector<IpPrefix>> hostsOf(const std::vector<std::string>& texts, bool v6,
                                      const char* what) {
    std::vector<IpPrefix> out;
    for (const auto& t : texts) {
        auto a = parseIpAddress(t);
        // The wrong family is an error too: an IPv4 address must not end up as a condition on an
        // IPv6 layer.
        if (!a || a->v6 != v6)
            return fail(std::string("blocage des fuites : ") + what + " invalide : " + t);
        out.push_back(hostPrefix(*a));
    }
    return out;
}

WfpCondition number(WfpField f, uint32_t v) {
    return WfpCondition{f, WfpMatch::equal, v};
}

// The conditions share one field, so a filter matches when one of the values does. An empty input
// gives no condition at all, which widens a filter instead of narrowing it; callers test for that
// first.
std::vector<WfpCondition> anyOf(WfpField f, const std::vector<IpPrefix>& values) {
    std::vector<WfpCondition> out;
    for (const auto& v : values)
        out.push_back(WfpCondition{f, WfpMatch::equal, v});
    return out;
}

WfpLayer connectLayer(bool v6) {
    return v6 ? WfpLayer::connectV6 : WfpLayer::connectV4;
}
WfpLayer acceptLayer(bool v6) {
    return v6 ? WfpLayer::recvAcceptV6 : WfpLayer::recvAcceptV4;
}

class Table {
public:
    void add(const std::string& name, WfpLayer layer, WfpAction action, uint8_t weight,
             std::vector<WfpCondition> conditions) {
        filters.push_back(
            WfpFilter{"VELMARO VPN : " + name, layer, action, weight, std::move(conditions)});
    }
    // The same filter on the outgoing and the incoming layer of a family.
    void both(const std::string& name, bool v6, WfpAction action, uint8_t weight,
              const std::vector<WfpCondition>& conditions) {
        add(name, connectLayer(v6), action, weight, conditions);
        add(name, acceptLayer(v6), action, weight, conditions);
    }
    void everyLayer(const std::string& name, WfpAction action, uint8_t weight,
                    const std::vector<WfpCondition>& conditions) {
        both(name, false, action, weight, conditions);
        both(name, true, action, weight, conditions);
    }

    std::vector<WfpFilter> filters;
};

// Permits a query when the protocol is UDP or TCP, the remote port is 53, the remote address is
// one of the servers and the local address is one of the tunnel's own. Its weight of 3 puts it
// ahead of the DNS block at 2.
void addTunnelDns(Table& t, bool v6, const std::vector<IpPrefix>& servers,
                  const std::vector<IpPrefix>& ownAddresses) {
    // Without a tunnel address of the family, no query of that family travels the tunnel.
    if (servers.empty() || ownAddresses.empty())
        return;
    std::vector<WfpCondition> c = {number(WfpField::protocol, kIpProtoUdp),
                                   number(WfpField::protocol, kIpProtoTcp),
                                   number(WfpField::remotePort, kDnsPort)};
    for (auto& x : anyOf(WfpField::remoteAddress, servers))
        c.push_back(std::move(x));
    // Ties the permit to the tunnel: without the local address, queries to the same servers could
    // leave through another adapter.
    for (auto& x : anyOf(WfpField::localAddress, ownAddresses))
        c.push_back(std::move(x));
    t.add("DNS du tunnel", connectLayer(v6), WfpAction::permit, kWfpWeightExceptions, std::move(c));
}

std::vector<WfpCondition> icmpTypes(const uint32_t* types, size_t n) {
    std::vector<WfpCondition> c = {number(WfpField::protocol, kIpProtoIcmpV6)};
    for (size_t i = 0; i < n; ++i)
        c.push_back(number(WfpField::icmpType, types[i]));
    return c;
}
} // namespace

// For one IPv4 endpoint, one IPv4 address and one IPv4 DNS server the list has 23 filters: 2 for
// the endpoint, 1 for DNS, 4 blocking other DNS, 2 for the tunnel, 4 for loopback, 2 each for
// DHCP, DHCPv6 and neighbour discovery, and 4 blocking the rest.
Result<std::vector<WfpFilter>> wfpFiltersFor(const LeakBlockPlan& plan) {
    auto own4 = hostsOf(plan.addresses4, false, "adresse");
    auto own6 = hostsOf(plan.addresses6, true, "adresse");
    auto dns4 = hostsOf(plan.dns4, false, "serveur DNS");
    auto dns6 = hostsOf(plan.dns6, true, "serveur DNS");
    // All four results are checked here because they are dereferenced below without another test.
    for (const auto* r : {&own4, &own6, &dns4, &dns6})
        if (!*r)
            return fail(r->error());
    Table t;
    const std::string service = kTunnelServicePrefix + plan.device;
    for (const auto& text : plan.endpoints) {
        auto e = parseEndpoint(text);
        if (!e)
            return fail("blocage des fuites : point d'accès invalide : " + text);
        // Goes on both layers of the endpoint's own family. The service condition keeps other
        // processes from using this exception to reach the same address and port.
        t.both("point d'accès du tunnel", e->address.v6, WfpAction::permit, kWfpWeightExceptions,
               {number(WfpField::protocol, kIpProtoUdp),
                WfpCondition{WfpField::remoteAddress, WfpMatch::equal, hostPrefix(e->address)},
                number(WfpField::remotePort, e->port),
                WfpCondition{WfpField::service, WfpMatch::equal, service}});
    }
    addTunnelDns(t, false, *dns4, *own4);
    addTunnelDns(t, true, *dns6, *own6);
    // At weight 2 this beats the tunnel and loopback permits at 1, so DNS to a server outside the
    // plan is blocked even when sent from the tunnel's address.
    t.everyLayer("autre DNS", WfpAction::block, kWfpWeightDnsBlock,
                 {number(WfpField::protocol, kIpProtoUdp), number(WfpField::protocol, kIpProtoTcp),
                  number(WfpField::remotePort, kDnsPort)});
    // With no address the condition list would be empty and this permit would open the whole
    // family, so the filter is left out.
    if (!own4->empty())
        t.both("tunnel", false, WfpAction::permit, kWfpWeightPermit,
               anyOf(WfpField::localAddress, *own4));
    if (!own6->empty())
        t.both("tunnel", true, WfpAction::permit, kWfpWeightPermit,
               anyOf(WfpField::localAddress, *own6));
    t.everyLayer("boucle locale", WfpAction::permit, kWfpWeightPermit,
                 {WfpCondition{WfpField::flags, WfpMatch::flagsAllSet, kWfpFlagLoopback}});
    // Ports are seen from this machine on both layers, so the same conditions fit the request and
    // the reply. No address is required, since a client may not yet know its server.
    t.both("DHCP", false, WfpAction::permit, kWfpWeightPermit,
           {number(WfpField::protocol, kIpProtoUdp), number(WfpField::localPort, kDhcp4Client),
            number(WfpField::remotePort, kDhcp4Server)});
    t.both("DHCPv6", true, WfpAction::permit, kWfpWeightPermit,
           {number(WfpField::protocol, kIpProtoUdp), number(WfpField::localPort, kDhcp6Client),
            number(WfpField::remotePort, kDhcp6Server)});
    // The two directions allow different message types, hence two separate filters instead of
    // both().
    t.add("découverte des voisins", WfpLayer::connectV6, WfpAction::permit, kWfpWeightPermit,
          icmpTypes(kNdpOut, std::size(kNdpOut)));
    t.add("découverte des voisins", WfpLayer::recvAcceptV6, WfpAction::permit, kWfpWeightPermit,
          icmpTypes(kNdpIn, std::size(kNdpIn)));
    // No conditions means a match on all traffic of the layer; weight 0 lets any matching permit
    // above win.
    t.everyLayer("tout le reste", WfpAction::block, kWfpWeightBlockAll, {});
    // The move is needed because a member of a local object is not moved implicitly on return;
    // without it the list would be copied.
    return std::move(t.filters);
}

namespace {
const char* layerText(WfpLayer l) {
    switch (l) {
    case WfpLayer::connectV4:
        return "connect-v4";
    case WfpLayer::connectV6:
        return "connect-v6";
    case WfpLayer::recvAcceptV4:
        return "accept-v4";
    case WfpLayer::recvAcceptV6:
        return "accept-v6";
    }
    return "?";
}

const char* fieldText(WfpField f) {
    switch (f) {
    case WfpField::localAddress:
        return "local-address";
    case WfpField::remoteAddress:
        return "remote-address";
    case WfpField::localPort:
        return "local-port";
    case WfpField::remotePort:
        return "remote-port";
    case WfpField::protocol:
        return "protocol";
    case WfpField::icmpType:
        return "icmp-type";
    case WfpField::service:
        return "service";
    case WfpField::flags:
        return "flags";
    }
    return "?";
}

std::string addressText(const IpAddress& a) {
    if (!a.v6)
        return std::to_string(a.bytes[0]) + "." + std::to_string(a.bytes[1]) + "." +
               std::to_string(a.bytes[2]) + "." + std::to_string(a.bytes[3]);
    // Full groups, no shortening: one spelling per address is all a test needs.
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int g = 0; g < 8; ++g) {
        const unsigned v = (a.bytes[2 * g] << 8) | a.bytes[2 * g + 1];
        std::string group;
        // Walks the four hex digits from the highest and skips leading zeros: 0x0db8 gives "db8".
        // The test for shift 0 keeps the last digit, so a zero group prints as "0".
        for (int shift = 12; shift >= 0; shift -= 4)
            if (unsigned d = (v >> shift) & 0xf; d || !group.empty() || shift == 0)
                group += hex[d];
        out += (g ? ":" : "") + group;
    }
    return out;
}

std::string valueText(const WfpValue& v) {
    if (const auto* n = std::get_if<uint32_t>(&v))
        return std::to_string(*n);
    if (const auto* p = std::get_if<IpPrefix>(&v)) {
        const int full = p->addr.v6 ? 128 : 32;
        return addressText(p->addr) + (p->length == full ? "" : "/" + std::to_string(p->length));
    }
    return std::get<std::string>(v);
}
} // namespace

// The filter's name is not part of the line. Conditions keep their order and a repeated field is
// repeated, as in "protocol=17 protocol=6"; the loopback test prints as "flags&=1".
std::string describeWfpFilter(const WfpFilter& f) {
    std::string out = std::string(layerText(f.layer)) +
                      (f.action == WfpAction::permit ? " permit " : " block ") +
                      std::to_string(f.weight) + ":";
    for (const auto& c : f.conditions)
        out += std::string(" ") + fieldText(c.field) +
               (c.match == WfpMatch::flagsAllSet ? "&=" : "=") + valueText(c.value);
    return out;
}

} // namespace velmaro
