#include "tunnel/tunnel_net_linux.h"

#include <net/if.h>
#include <sys/stat.h>
#include <thread>

#include "core/files.h"

namespace velmaro {

namespace {
using namespace std::chrono_literals;

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool isV6(const std::string& prefix) {
    return prefix.find(':') != std::string::npos;
}

bool isDefault(const std::string& prefix) {
    return prefix.size() > 2 && prefix.compare(prefix.size() - 2, 2, "/0") == 0;
}

// In this process's network namespace, whatever /sys shows.
bool linkExists(const std::string& name) {
    return ::if_nametoindex(name.c_str()) != 0;
}

bool ipv6Available() {
    return exists("/proc/sys/net/ipv6");
}

const char* kSrcValidMark = "/proc/sys/net/ipv4/conf/all/src_valid_mark";
} // namespace

RoutePlan planRoutes(const std::vector<std::string>& allowedIps) {
    RoutePlan p;
    for (auto& a : allowedIps) {
        if (isDefault(a))
            (isV6(a) ? p.default6 : p.default4) = true;
        else
            p.others.push_back(a);
    }
    return p;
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

Status TunnelDevice::ip(const std::vector<std::string>& args) {
    auto r = runChecked(systemProgram("ip"), args);
    if (!r)
        return fail(r.error());
    return {};
}

Status TunnelDevice::create() {
    // A device of ours left by a runner that was killed: it holds the name.
    if (linkExists(name_))
        (void)ip({"link", "del", "dev", name_});
    if (ip({"link", "add", "dev", name_, "type", "wireguard"})) {
        created_ = true;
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
    created_ = true;
    const std::string sock = "/var/run/wireguard/" + name_ + ".sock";
    for (int i = 0; i < 100; ++i) {
        if (linkExists(name_) && exists(sock))
            return {};
        if (!userspace_->running()) {
            userspace_.reset();
            return fail(std::string("wireguard-go s'est arrêté"));
        }
        std::this_thread::sleep_for(50ms);
    }
    return fail(std::string("wireguard-go ne démarre pas"));
}

Status TunnelDevice::configure(const WgConfig& c, const std::string& resolvedEndpoint) {
    RoutePlan plan =
        planRoutes(c.peers.empty() ? std::vector<std::string>{} : c.peers[0].allowedIps);
    unsigned mark = plan.default4 || plan.default6 ? kTunnelFwmark : 0;
    auto r = runChecked(systemProgram("wg"), {"setconf", name_, "/dev/stdin"},
                        {.stdinData = wgSetconfText(c, resolvedEndpoint, mark)});
    if (!r)
        return fail(r.error());
    return {};
}

Status TunnelDevice::bringUp(const WgConfig& c) {
    for (auto& a : c.addresses) {
        if (isV6(a) && !ipv6Available())
            continue;
        if (auto r = ip({isV6(a) ? "-6" : "-4", "address", "add", a, "dev", name_}); !r)
            return r;
    }
    return ip({"link", "set", "mtu", std::to_string(c.mtu.value_or(1420)), "up", "dev", name_});
}

Status TunnelDevice::addRoutes(const WgConfig& c) {
    for (auto& peer : c.peers)
        for (auto& prefix : planRoutes(peer.allowedIps).others) {
            if (isV6(prefix) && !ipv6Available())
                continue;
            auto r = runProgram(systemProgram("ip"),
                                {isV6(prefix) ? "-6" : "-4", "route", "add", prefix, "dev", name_},
                                {.output = Output::Capture});
            if (!r)
                return fail(r.error());
            // A prefix already routed (the device's own address route, say) stays as it is.
            if (r->exitCode != 0 && r->err.find("File exists") == std::string::npos)
                return fail("ip : " + r->err);
        }
    return {};
}

void TunnelDevice::deleteRules(bool v6) {
    const std::string fam = v6 ? "-6" : "-4", table = std::to_string(kTunnelFwmark);
    // Bounded: each call removes one copy, and a killed runner may have left some.
    for (int i = 0; i < 8; ++i)
        if (!ip({fam, "rule", "del", "not", "fwmark", table, "table", table}))
            break;
    for (int i = 0; i < 8; ++i)
        if (!ip({fam, "rule", "del", "table", "main", "suppress_prefixlength", "0"}))
            break;
}

Status TunnelDevice::addFullTunnel(const WgConfig& c) {
    RoutePlan plan =
        planRoutes(c.peers.empty() ? std::vector<std::string>{} : c.peers[0].allowedIps);
    const std::string table = std::to_string(kTunnelFwmark);
    for (bool v6 : {false, true}) {
        if (!(v6 ? plan.default6 : plan.default4) || (v6 && !ipv6Available()))
            continue;
        const std::string fam = v6 ? "-6" : "-4";
        deleteRules(v6);
        (v6 ? full6_ : full4_) = true;
        // Everything not marked by WireGuard goes through the tunnel's table; the main table
        // still decides for everything but its default route (the endpoint's own link).
        for (auto args :
             {std::vector<std::string>{fam, "route", "add", v6 ? "::/0" : "0.0.0.0/0", "dev", name_,
                                       "table", table},
              std::vector<std::string>{fam, "rule", "add", "not", "fwmark", table, "table", table},
              std::vector<std::string>{fam, "rule", "add", "table", "main", "suppress_prefixlength",
                                       "0"}})
            if (auto r = ip(args); !r)
                return r;
        if (!v6) {
            // Replies to marked packets must pass reverse-path filtering.
            if (auto old = readFile(kSrcValidMark); old) {
                oldSrcValidMark_ = *old;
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
    if (full4_)
        deleteRules(false);
    if (full6_)
        deleteRules(true);
    if (!oldSrcValidMark_.empty())
        (void)writeFile(kSrcValidMark, oldSrcValidMark_, 0644);
    full4_ = full6_ = false;
    oldSrcValidMark_.clear();
    // Deleting the device takes its addresses and routes (also those in our table) with it,
    // and makes wireguard-go end.
    if (created_ && linkExists(name_))
        (void)ip({"link", "del", "dev", name_});
    created_ = false;
    if (userspace_) {
        (void)userspace_->wait(3s); // killed when it takes longer
        userspace_.reset();
    }
}

} // namespace velmaro
