// The DNS check of the connection test: one query to the VPN's DNS server, timed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

// A standard recursive query for `name`'s A record (RFC 1035), identifier first. A name that
// cannot be written as labels (an empty label, one over 63 bytes) is an error.
Result<std::vector<uint8_t>> dnsQuery(std::array<uint8_t, 2> identifier, const std::string& name);

struct DnsProbeTarget {
    uint16_t port = 53;
    std::string testName;
    std::chrono::milliseconds limit{3000}; // for sending and receiving together
};

// The round trip of one query to `address` (an IP address, never a name to resolve). Any
// reply of at least 12 bytes carrying the query's identifier counts, an error code included.
Result<std::chrono::nanoseconds> dnsProbeAt(const std::string& address,
                                            const DnsProbeTarget& target);

} // namespace velmaro
