// The WireGuard device of the Linux tunnel runner and its network settings, with everything
// undone by `teardown`: the kernel device when the kernel has WireGuard, else wireguard-go;
// keys and peer given to `wg` through its standard input; addresses, routes and, for a route
// of everything (0.0.0.0/0 or ::/0), policy routing that keeps the tunnel's own packets
// (marked by WireGuard) on the normal routes, so the endpoint stays reachable outside the
// tunnel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "sys/process.h"
#include "tunnel/wg_config.h"

namespace velmaro {

inline constexpr unsigned kTunnelFwmark = 51820; // also the routing table's number

class TunnelDevice {
public:
    explicit TunnelDevice(std::string name) : name_(std::move(name)) {}
    ~TunnelDevice() { teardown(); }
    TunnelDevice(const TunnelDevice&) = delete;
    TunnelDevice& operator=(const TunnelDevice&) = delete;

    Status create();
    // Keys, endpoint (already resolved) and allowed addresses; the fwmark for a full tunnel.
    Status configure(const WgConfig& c, const std::string& resolvedEndpoint);
    Status bringUp(const WgConfig& c);
    Status addRoutes(const WgConfig& c);     // the non-default allowed prefixes
    Status addFullTunnel(const WgConfig& c); // policy routing for /0 prefixes
    // The device exists and, for wireguard-go, its process still runs.
    bool healthy();
    void teardown();

private:
    Status ip(const std::vector<std::string>& args);
    void deleteRules(bool v6);

    std::string name_;
    std::optional<Process> userspace_; // wireguard-go, when it runs the device
    bool created_ = false;
    bool full4_ = false, full6_ = false;
    std::string oldSrcValidMark_;
};

// The prefixes routed for a configuration, split into the /0 ones and the others.
struct RoutePlan {
    bool default4 = false;
    bool default6 = false;
    std::vector<std::string> others;
};
RoutePlan planRoutes(const std::vector<std::string>& allowedIps);

// The `wg setconf` text: interface key (and fwmark) and the peers; never written to a file.
std::string wgSetconfText(const WgConfig& c, const std::string& resolvedEndpoint, unsigned fwmark);

} // namespace velmaro
