// Strict textual IP addresses and CIDR prefixes, parsed the same way on every edition.
//
// The accepted forms, and nothing else:
// - IPv4: exactly four dot-separated decimal fields, each 0 to 255 and written without
//   leading zeros ("0" itself is fine). No shorthand ("10.1"), no hex or octal, no sign.
// - IPv6: eight groups of one to four hex digits (either case) separated by ":". One "::"
//   may stand for one or more groups of zeros. The last 32 bits may be written as an IPv4
//   dotted quad of the form above ("::ffff:10.0.0.1", "64:ff9b::192.0.2.1"). An address
//   written in IPv6 form is IPv6 even when it is IPv4-mapped.
// - Zones ("fe80::1%eth0") are refused everywhere: a tunnel address, a route, the DNS
//   server and an endpoint host never name a local interface, so a zone means the text is
//   not an address we can use.
// - A prefix is an address, "/", and a length in decimal: 0 to 32 for IPv4, 0 to 128 for
//   IPv6; no sign, no leading zeros ("0" itself is fine), host bits may be set.
// - No white space anywhere; callers trim where their rules allow it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmaro {

struct IpAddress {
    bool v6 = false;
    // Network byte order; an IPv4 address uses the first four bytes, the rest are zero.
    std::array<uint8_t, 16> bytes{};

    bool operator==(const IpAddress&) const = default;
};

struct IpPrefix {
    IpAddress addr;
    int length = 0;

    bool operator==(const IpPrefix&) const = default;
};

std::optional<IpAddress> parseIpAddress(std::string_view text);
std::optional<IpPrefix> parseIpPrefix(std::string_view text);

// True when `addr` lies inside `net` (same family, the first net.length bits equal).
bool prefixContains(const IpPrefix& net, const IpAddress& addr);

// The same prefix with its host bits cleared, the form routing tables accept.
IpPrefix networkPart(IpPrefix p);

} // namespace velmaro
