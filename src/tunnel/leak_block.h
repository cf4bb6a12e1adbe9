// The leak block of a full tunnel (one whose allowed addresses cover 0.0.0.0/0 or ::/0): while
// it holds, nothing leaves the computer except through the tunnel device, the tunnel's own UDP
// to its endpoint, loopback, DHCP and IPv6 neighbour and router discovery; DNS goes only to the
// tunnel's servers over the tunnel device. Both address families are covered, whatever the
// tunnel carries. The helper holds it, not the tunnel runner: it outlives the runner's death and
// an "up" over a running tunnel, and goes with "down" and "remove".
//
// The plan is portable; each edition turns it into its own firewall (Linux: one nftables table
// of ours; Windows: Filtering Platform filters in a sublayer of ours). What was put in place is
// recorded in the machine data folder before it is made, so that exactly that is taken away,
// also after a crash.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tunnel/wg_config.h"

namespace velmaro {

struct LeakBlockPlan {
    std::string device;                 // the tunnel device, "velmarovpn"
    std::string endpointHost;           // the endpoint's host as configured (name or address)
    std::vector<std::string> endpoints; // the tunnel's own UDP: "a.b.c.d:port", "[v6]:port"
    std::vector<std::string> dns4;      // the tunnel's DNS servers, by family
    std::vector<std::string> dns6;
    std::vector<std::string> addresses4; // the tunnel's own addresses, without prefix length
    std::vector<std::string> addresses6;
    unsigned fwmark = 0;  // Linux: the mark the tunnel's packets carry; 0 elsewhere
    bool persist = false; // the tunnel starts with the system: the block is kept for it

    bool operator==(const LeakBlockPlan&) const = default;
};

// Whether the configuration routes everything of a family through the tunnel.
bool isFullTunnel(const WgConfig& c);

// The plan for `c`, whose first peer's endpoint resolved to `endpoints`. Fails on an address,
// DNS server or endpoint that is not an IP address.
Result<LeakBlockPlan> planLeakBlock(const WgConfig& c, std::vector<std::string> endpoints,
                                    unsigned fwmark, bool persist);

std::string leakBlockToJson(const LeakBlockPlan& p);
Result<LeakBlockPlan> leakBlockFromJson(const std::string& text);

// "<data dir>/leak-block.json": the plan in force, with whatever the edition adds to it.
std::string leakBlockRecordPath();
// The recorded plan; nothing when there is no record or it cannot be read. The tunnel runner
// takes its endpoint address and firewall mark from it, so that it uses exactly what the
// block lets through.
std::optional<LeakBlockPlan> readLeakBlockRecord();

// The platform's firewall as the helper drives it.
class LeakBlocker {
public:
    virtual ~LeakBlocker() = default;
    // Puts `plan` in place, replacing any block of ours as one change: at no moment is
    // neither in force. The plan is recorded before anything is changed.
    virtual Status apply(const LeakBlockPlan& plan) = 0;
    // Takes away what the record says was put in place, then the record; none is success.
    virtual Status lift() = 0;
    // The recorded plan, when a block is (or may still be) in place.
    virtual std::optional<LeakBlockPlan> current() = 0;
    // A firewall mark and routing table that nothing else uses, for the next full tunnel
    // (Linux); 0 where the edition needs none.
    virtual unsigned freeMark() { return 0; }
};

// The edition's firewall, recording under the machine data folder.
std::shared_ptr<LeakBlocker> systemLeakBlocker();

} // namespace velmaro
