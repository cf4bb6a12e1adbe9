// The Windows Filtering Platform filters of a leak block, as plain records: the layer, the
// action, the weight inside our sublayer and the conditions. Portable, so that the table is
// tested in both editions; the Windows edition turns each record into the engine's own filter.
//
// Inside one sublayer the matching filter of highest weight decides; conditions on the same
// field match any of their values, conditions on different fields must all match.
//
// The tunnel's traffic is recognised by its local address, the tunnel's own, rather than by the
// adapter's LUID: the filters are persistent and put in place before the tunnel service makes
// the adapter, and a LUID recorded for one adapter can later belong to another one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/ip_prefix.h"
#include "tunnel/leak_block.h"

namespace velmaro {

// The application-layer (ALE) layers: outgoing connections and accepted incoming ones.
enum class WfpLayer { connectV4, connectV6, recvAcceptV4, recvAcceptV6 };
enum class WfpAction { permit, block };
enum class WfpField {
    localAddress,
    remoteAddress,
    localPort,
    remotePort,
    protocol,
    icmpType,
    service, // the process runs as this service: its service SID is in the process's token
    flags,
};
enum class WfpMatch { equal, flagsAllSet };

// A number (port, protocol, ICMP type, flag bits), an address or prefix, or a service name.
using WfpValue = std::variant<uint32_t, IpPrefix, std::string>;

struct WfpCondition {
    WfpField field;
    WfpMatch match = WfpMatch::equal;
    WfpValue value;

    bool operator==(const WfpCondition&) const = default;
};

struct WfpFilter {
    std::string name;
    WfpLayer layer;
    WfpAction action;
    uint8_t weight; // 0 to 15
    std::vector<WfpCondition> conditions;

    bool operator==(const WfpFilter&) const = default;
};

// The weights, highest first: the tunnel service's UDP to its endpoint and DNS to the
// tunnel's servers over the tunnel; every other DNS connection; what is let through;
// everything else.
inline constexpr uint8_t kWfpWeightExceptions = 3;
inline constexpr uint8_t kWfpWeightDnsBlock = 2;
inline constexpr uint8_t kWfpWeightPermit = 1;
inline constexpr uint8_t kWfpWeightBlockAll = 0;

inline constexpr uint32_t kIpProtoTcp = 6;
inline constexpr uint32_t kIpProtoUdp = 17;
inline constexpr uint32_t kIpProtoIcmpV6 = 58;
// The engine's flag of loopback traffic.
inline constexpr uint32_t kWfpFlagLoopback = 0x1;

// The filters for `plan`, in the order they are added. Fails on an address, DNS server or
// endpoint of the plan that is not an IP address (a record read back from disk).
Result<std::vector<WfpFilter>> wfpFiltersFor(const LeakBlockPlan& plan);

// One line per filter, for tests and the log:
// "connect-v4 permit 3: protocol=17 remote-address=192.0.2.1 remote-port=51820".
std::string describeWfpFilter(const WfpFilter& f);

} // namespace velmaro
