#include "tunnel/nft_ruleset.h"

#include <vector>

namespace velmaro {

namespace {

std::string setOf(const std::vector<std::string>& items) {
    std::string t = "{ ";
    for (size_t i = 0; i < items.size(); ++i)
        t += (i ? ", " : "") + items[i];
    return t + " }";
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// "a.b.c.d:port" / "[v6]:port" as a rule that lets the tunnel's own UDP out.
std::string endpointRule(const std::string& endpoint) {
    const size_t colon = endpoint.rfind(':');
    std::string host = endpoint.substr(0, colon);
    const std::string port = endpoint.substr(colon + 1);
    const bool v6 = host.front() == '[';
    if (v6)
        host = host.substr(1, host.size() - 2);
    return std::string(v6 ? "ip6" : "ip") + " daddr " + host + " udp dport " + port + " accept";
}

// What may leave the computer; the chain's policy drops the rest.
std::string outputChain(const LeakBlockPlan& p) {
    const std::string dev = quoted(p.device);
    std::string t = "\tchain output {\n"
                    "\t\ttype filter hook output priority filter; policy drop;\n"
                    "\t\toifname \"lo\" accept\n";
    // DNS only to the tunnel's own servers, over the tunnel: not to the LAN's resolver (its
    // subnet's route would take it past the tunnel), nor to any other server through it.
    if (!p.dns4.empty())
        t += "\t\toifname " + dev + " ip daddr " + setOf(p.dns4) +
             " meta l4proto { udp, tcp } th dport 53 accept\n";
    if (!p.dns6.empty())
        t += "\t\toifname " + dev + " ip6 daddr " + setOf(p.dns6) +
             " meta l4proto { udp, tcp } th dport 53 accept\n";
    t += "\t\tmeta l4proto { udp, tcp } th dport 53 drop\n"
         "\t\toifname " +
         dev + " accept\n";
    for (auto& e : p.endpoints)
        t += "\t\t" + endpointRule(e) + "\n";
    t += "\t\tudp sport 68 udp dport 67 accept\n"
         "\t\tip6 nexthdr udp udp sport 546 udp dport 547 accept\n"
         "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
         "\t}\n";
    return t;
}

// As wg-quick: packets for the tunnel's addresses that arrive on another interface are
// someone on the LAN trying to reach into the tunnel; they are dropped.
std::string antiSpoofChain(const LeakBlockPlan& p) {
    if (p.addresses4.empty() && p.addresses6.empty())
        return {};
    std::string t = "\tchain preraw {\n"
                    "\t\ttype filter hook prerouting priority raw; policy accept;\n";
    if (!p.addresses4.empty())
        t += "\t\tiifname != " + quoted(p.device) + " ip daddr " + setOf(p.addresses4) +
             " fib saddr type != local drop\n";
    if (!p.addresses6.empty())
        t += "\t\tiifname != " + quoted(p.device) + " ip6 daddr " + setOf(p.addresses6) +
             " fib saddr type != local drop\n";
    return t + "\t}\n";
}

// The tunnel's UDP carries the firewall mark that keeps it off the tunnel's own table; its
// replies get the mark back from the connection, so that strict reverse-path filtering, which
// looks the source up with the packet's mark, finds the uplink and lets them in.
std::string markChains(const LeakBlockPlan& p) {
    if (p.fwmark == 0)
        return {};
    const std::string mark = std::to_string(p.fwmark);
    return "\tchain premangle {\n"
           "\t\ttype filter hook prerouting priority mangle; policy accept;\n"
           "\t\tmeta l4proto udp meta mark set ct mark\n"
           "\t}\n"
           "\tchain postmangle {\n"
           "\t\ttype filter hook postrouting priority mangle; policy accept;\n"
           "\t\tmeta l4proto udp meta mark " +
           mark +
           " ct mark set meta mark\n"
           "\t}\n";
}

} // namespace

std::string nftBlockScript(const LeakBlockPlan& plan) {
    return nftLiftScript() + "table inet " + kNftTable + " {\n" + outputChain(plan) +
           antiSpoofChain(plan) + markChains(plan) + "}\n";
}

std::string nftLiftScript() {
    // Declaring the table first makes the deletion valid when there is none.
    return std::string("table inet ") + kNftTable + "\ndelete table inet " + kNftTable + "\n";
}

} // namespace velmaro
