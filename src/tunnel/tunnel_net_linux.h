// The WireGuard device of the Linux tunnel runner and its network settings: the kernel device
// when the kernel has WireGuard, else wireguard-go; keys and peer given to `wg` through its
// standard input; addresses, routes and, for a route of everything (0.0.0.0/0 or ::/0), policy
// routing that keeps the tunnel's own packets (marked by WireGuard) on the normal routes, so
// the endpoint stays reachable outside the tunnel. That routing uses the first table from
// 51820 on that no route or rule uses, as wg-quick does, so another tunnel's own stays intact;
// the firewall mark is the table's number. Every change is recorded before it is made
// (net_record_linux.h), and `teardown` undoes exactly what is recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "sys/process.h"
#include "tunnel/net_record_linux.h"
#include "tunnel/wg_config.h"

namespace velmaro {

inline constexpr unsigned kFirstTunnelTable = 51820;

// The prefixes routed for a configuration: host bits cleared, each once, the /0 ones apart.
struct RoutePlan {
    bool default4 = false;
    bool default6 = false;
    std::vector<std::string> others4;
    std::vector<std::string> others6;
};
Result<RoutePlan> planRoutes(const WgConfig& c);

// What the routing rules and tables of one family already use.
struct RoutingUse {
    std::vector<unsigned> tables; // numbered tables with a route or named by a rule
    std::vector<unsigned> marks;  // firewall marks that rules match
    unsigned lowestPriority = 0;  // of the rules above priority 0; 0 when none
};

class TunnelDevice {
public:
    TunnelDevice(std::string name, NetRecord& record) : name_(std::move(name)), record_(record) {}
    ~TunnelDevice() { teardown(); }
    TunnelDevice(const TunnelDevice&) = delete;
    TunnelDevice& operator=(const TunnelDevice&) = delete;

    Status create();
    // Keys, endpoint (already resolved) and allowed addresses; the fwmark for a full tunnel,
    // `preferredMark` when given and free.
    Status configure(const WgConfig& c, const std::string& resolvedEndpoint,
                     unsigned preferredMark = 0);
    Status bringUp(const WgConfig& c);
    // Of the configuration given to configure:
    Status addRoutes();     // the non-default allowed prefixes, in one batch
    Status addFullTunnel(); // policy routing for /0 prefixes
    // The device exists and, for wireguard-go, its process still runs.
    bool healthy();
    void teardown();

private:
    Status ipRecorded(bool v6, const std::vector<std::string>& line);

    std::string name_;
    NetRecord& record_;
    std::optional<Process> userspace_; // wireguard-go, when it runs the device
    bool v6_ = true;                   // IPv6 works on the device
    RoutePlan plan_;                   // from configure
    // The rules and tables in use before the tunnel's, read by configure for a full tunnel:
    // until addFullTunnel, only routes of ours are added.
    RoutingUse use4_, use6_;
};

// The `wg setconf` text: interface key (and fwmark) and the peers; never written to a file.
std::string wgSetconfText(const WgConfig& c, const std::string& resolvedEndpoint, unsigned fwmark);

// From `ip -j route show table all` and `ip -j rule show` output.
RoutingUse routingUseFrom(const std::string& routesJson, const std::string& rulesJson);
// Whether either family uses `table`, as table or as mark.
bool tableInUse(const RoutingUse& v4, const RoutingUse& v6, unsigned table);
// The first table from `first` on that neither family uses, as table or as mark.
unsigned firstFreeTable(const RoutingUse& v4, const RoutingUse& v6, unsigned first);

// What both families' rules and tables use now.
RoutingUse routingUse(const char* family); // "-4" or "-6"
// The first table from kFirstTunnelTable on that neither family uses, as table or as mark.
unsigned freeTunnelTable();

// In this process's network namespace, whatever /sys shows.
bool linkExists(const std::string& name);
// True when an IPv4 rule that matches a firewall mark is in place.
bool otherMarkRules();

} // namespace velmaro
