#include "tunnel/tunnel_net_linux.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <net/if.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "core/files.h"
#include "core/ip_prefix.h"

namespace velmaro {

namespace {
using namespace std::chrono_literals;

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string prefixText(const IpPrefix& p) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(p.addr.v6 ? AF_INET6 : AF_INET, p.addr.bytes.data(), buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.length);
}

// A number as `ip -j` prints tables and marks: decimal or hex ("0xca6c"), maybe "/mask".
std::optional<unsigned> jsonNumber(const nlohmann::json& v) {
    if (v.is_number_unsigned())
        return v.get<unsigned>();
    if (!v.is_string())
        return std::nullopt;
    std::string_view t = v.get_ref<const std::string&>();
    t = t.substr(0, t.find('/'));
    int base = 10;
    if (t.starts_with("0x")) {
        t.remove_prefix(2);
        base = 16;
    }
    unsigned n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n, base);
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return n;
}

nlohmann::json parsedList(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

// Empty when the family is off or `ip` fails: nothing of it is in use then.
std::string ipJson(const char* family, std::vector<std::string> args) {
    args.insert(args.begin(), {family, "-j"});
    return runChecked(systemProgram("ip"), args).value_or("[]");
}

// One `ip` command; its message is the error.
Status ip(const std::vector<std::string>& args) {
    if (auto r = runChecked(systemProgram("ip"), args); !r)
        return fail(r.error());
    return {};
}

// What the policy rules alone tell: their marks and lowest priority (no route listing).
RoutingUse ruleUse(const char* family) {
    return routingUseFrom("[]", ipJson(family, {"rule", "show"}));
}

// IPv6 is off for the device when the kernel has none or the sysctl disable_ipv6 is set
// (for all devices or for this one): the tunnel then carries IPv4 only.
bool ipv6OnDevice(const std::string& name) {
    auto v = readFile("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6");
    return v && v->starts_with("0");
}

std::string join(const std::vector<std::string>& words) {
    std::string line;
    for (auto& w : words)
        line += (line.empty() ? "" : " ") + w;
    return line;
}

// Our two rules go just above the highest-placed existing ones, where the kernel would put
// them, but with their priority written down so that exactly they can be deleted.
constexpr unsigned kDefaultLowestPriority = 32766;
} // namespace

bool linkExists(const std::string& name) {
    return ::if_nametoindex(name.c_str()) != 0;
}

RoutingUse routingUse(const char* family) {
    return routingUseFrom(ipJson(family, {"route", "show", "table", "all"}),
                          ipJson(family, {"rule", "show"}));
}

unsigned freeTunnelTable() {
    return firstFreeTable(routingUse("-4"), routingUse("-6"), kFirstTunnelTable);
}

bool otherMarkRules() {
    return !ruleUse("-4").marks.empty();
}

RoutingUse routingUseFrom(const std::string& routesJson, const std::string& rulesJson) {
    std::set<unsigned> tables, marks;
    RoutingUse use;
    for (auto& r : parsedList(routesJson))
        if (r.is_object() && r.contains("table"))
            if (auto t = jsonNumber(r["table"]))
                tables.insert(*t);
    for (auto& r : parsedList(rulesJson)) {
        if (!r.is_object())
            continue;
        if (r.contains("table"))
            if (auto t = jsonNumber(r["table"]))
                tables.insert(*t);
        if (r.contains("fwmark"))
            if (auto m = jsonNumber(r["fwmark"]))
                marks.insert(*m);
        if (r.contains("priority"))
            if (auto p = jsonNumber(r["priority"]); p && *p > 0)
                use.lowestPriority = use.lowestPriority ? std::min(use.lowestPriority, *p) : *p;
    }
    use.tables.assign(tables.begin(), tables.end());
    use.marks.assign(marks.begin(), marks.end());
    return use;
}

bool tableInUse(const RoutingUse& v4, const RoutingUse& v6, unsigned t) {
    for (const RoutingUse* u : {&v4, &v6})
        if (std::ranges::find(u->tables, t) != u->tables.end() ||
            std::ranges::find(u->marks, t) != u->marks.end())
            return true;
    return false;
}

unsigned firstFreeTable(const RoutingUse& v4, const RoutingUse& v6, unsigned first) {
    unsigned t = first;
    while (tableInUse(v4, v6, t))
        ++t;
    return t;
}

Result<RoutePlan> planRoutes(const WgConfig& c) {
    RoutePlan plan;
    std::set<std::string> seen;
    for (auto& peer : c.peers)
        for (auto& text : peer.allowedIps) {
            auto p = parseIpPrefix(text);
            if (!p)
                return fail(std::string("routes invalides"));
            if (p->length == 0) {
                (p->addr.v6 ? plan.default6 : plan.default4) = true;
                continue;
            }
            std::string net = prefixText(networkPart(*p));
            if (seen.insert(net).second)
                (p->addr.v6 ? plan.others6 : plan.others4).push_back(net);
        }
    return plan;
}

std::string wgSetconfText(const WgConfig& c, const std::string& resolvedEndpoint, unsigned fwmark) {
    std::string t = "[Interface]\nPrivateKey = " + c.privateKey + "\n";
    if (c.listenPort)
        t += "ListenPort = " + std::to_string(*c.listenPort) + "\n";
    if (fwmark)
        t += "FwMark = " + std::to_string(fwmark) + "\n";
    for (size_t i = 0; i < c.peers.size(); ++i) {
        const WgPeer& p = c.peers[i];
        t += "\n[Peer]\nPublicKey = " + p.publicKey + "\n";
        if (!p.presharedKey.empty())
            t += "PresharedKey = " + p.presharedKey + "\n";
        const std::string& ep = i == 0 && !resolvedEndpoint.empty() ? resolvedEndpoint : p.endpoint;
        if (!ep.empty())
            t += "Endpoint = " + ep + "\n";
        std::string allowed;
        for (auto& a : p.allowedIps)
            allowed += (allowed.empty() ? "" : ", ") + a;
        if (!allowed.empty())
            t += "AllowedIPs = " + allowed + "\n";
        if (p.persistentKeepalive)
            t += "PersistentKeepalive = " + std::to_string(p.persistentKeepalive) + "\n";
    }
    return t;
}

Status TunnelDevice::ipRecorded(bool v6, const std::vector<std::string>& words) {
    const std::string line = join(words);
    (v6 ? record_.changes().v6 : record_.changes().v4).push_back(line);
    if (auto r = record_.save(); !r)
        return r;
    std::vector<std::string> args{v6 ? "-6" : "-4"};
    args.insert(args.end(), words.begin(), words.end());
    return ip(args);
}

Status TunnelDevice::create() {
    // A device of ours from a runner that left no record of it: it holds the name.
    if (linkExists(name_))
        (void)ip({"link", "del", "dev", name_});
    record_.changes().device = name_;
    if (auto r = record_.save(); !r)
        return r;
    if (ip({"link", "add", "dev", name_, "type", "wireguard"})) {
        v6_ = ipv6OnDevice(name_);
        return {};
    }
    // No kernel support: the userspace implementation, as our own child.
    const std::string wgGo = systemProgram("wireguard-go");
    if (wgGo.empty())
        return fail(std::string("ni WireGuard du noyau ni wireguard-go"));
    // It ends with us, should we be killed, so that no device outlives its runner.
    auto child =
        startProgram(wgGo, {"-f", name_}, {.output = Output::Discard, .endWithParent = true});
    if (!child)
        return fail(child.error());
    userspace_ = std::move(*child);
    const std::string sock = "/var/run/wireguard/" + name_ + ".sock";
    for (int i = 0; i < 100; ++i) {
        if (linkExists(name_) && exists(sock)) {
            v6_ = ipv6OnDevice(name_);
            return {};
        }
        if (!userspace_->running()) {
            userspace_.reset();
            return fail(std::string("wireguard-go s'est arrêté"));
        }
        std::this_thread::sleep_for(50ms);
    }
    return fail(std::string("wireguard-go ne démarre pas"));
}

Status TunnelDevice::configure(const WgConfig& c, const std::string& resolvedEndpoint,
                               unsigned preferredMark) {
    auto plan = planRoutes(c);
    if (!plan)
        return fail(plan.error());
    plan_ = std::move(*plan);
    unsigned mark = 0;
    if (plan_.default4 || plan_.default6) {
        use4_ = routingUse("-4");
        use6_ = routingUse("-6");
        // The mark the leak block was made for, unless something took it meanwhile.
        mark = preferredMark && !tableInUse(use4_, use6_, preferredMark)
                   ? preferredMark
                   : firstFreeTable(use4_, use6_, kFirstTunnelTable);
        record_.changes().table = mark;
        if (auto r = record_.save(); !r)
            return r;
    }
    auto r = runChecked(systemProgram("wg"), {"setconf", name_, "/dev/stdin"},
                        {.stdinData = wgSetconfText(c, resolvedEndpoint, mark)});
    if (!r)
        return fail(r.error());
    return {};
}

Status TunnelDevice::bringUp(const WgConfig& c) {
    for (auto& a : c.addresses) {
        const bool v6 = a.find(':') != std::string::npos;
        if (v6 && !v6_)
            continue;
        if (auto r = ip({v6 ? "-6" : "-4", "address", "add", a, "dev", name_}); !r)
            return r;
    }
    return ip({"link", "set", "mtu", std::to_string(c.mtu.value_or(1420)), "up", "dev", name_});
}

Status TunnelDevice::addRoutes() {
    for (bool v6 : {false, true}) {
        const auto& prefixes = v6 ? plan_.others6 : plan_.others4;
        if (prefixes.empty() || (v6 && !v6_))
            continue;
        auto& recorded = v6 ? record_.changes().v6 : record_.changes().v4;
        std::string batch;
        for (auto& p : prefixes) {
            recorded.push_back("route add " + p + " dev " + name_);
            batch += recorded.back() + "\n";
        }
        if (auto r = record_.save(); !r)
            return r;
        // A prefix already routed elsewhere fails the batch ("File exists"): that route is
        // another device's, and a tunnel that silently misses a prefix is no tunnel.
        auto r = runChecked(systemProgram("ip"), {v6 ? "-6" : "-4", "-batch", "-"},
                            {.stdinData = batch});
        if (!r)
            return fail(r.error().wrap("ip"));
    }
    return {};
}

Status TunnelDevice::addFullTunnel() {
    const std::string table = std::to_string(record_.changes().table);
    for (bool v6 : {false, true}) {
        if (!(v6 ? plan_.default6 : plan_.default4) || (v6 && !v6_))
            continue;
        unsigned top = (v6 ? use6_ : use4_).lowestPriority;
        if (top == 0)
            top = kDefaultLowestPriority;
        if (top < 3)
            return fail(std::string("aucune priorité libre pour les règles de routage"));
        // Everything not marked by WireGuard goes through the tunnel's table; the main table
        // still decides for everything but its default route (the endpoint's own link).
        for (auto words :
             {std::vector<std::string>{"route", "add", v6 ? "::/0" : "0.0.0.0/0", "dev", name_,
                                       "table", table},
              std::vector<std::string>{"rule", "add", "not", "fwmark", table, "table", table,
                                       "pref", std::to_string(top - 1)},
              std::vector<std::string>{"rule", "add", "table", "main", "suppress_prefixlength", "0",
                                       "pref", std::to_string(top - 2)}})
            if (auto r = ipRecorded(v6, words); !r)
                return r;
        if (!v6) {
            // Replies to marked packets must pass reverse-path filtering.
            if (auto old = readFile(kSrcValidMark); old) {
                record_.changes().srcValidMark = *old;
                if (auto r = record_.save(); !r)
                    return r;
                (void)writeFile(kSrcValidMark, "1\n", 0644);
            }
        }
    }
    return {};
}

bool TunnelDevice::healthy() {
    if (!linkExists(name_))
        return false;
    if (userspace_ && !userspace_->running()) {
        userspace_.reset();
        return false;
    }
    return true;
}

void TunnelDevice::teardown() {
    (void)record_.undo();
    if (userspace_) {
        (void)userspace_->wait(3s); // killed when it takes longer
        userspace_.reset();
    }
}

} // namespace velmaro
