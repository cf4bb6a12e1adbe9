/*
 * Checks how text becomes an IP address or prefix, and two operations on prefixes: membership and
 * the clearing of host bits. Parse results are turned into compact text, so one table covers both
 * families, both parsers and refusals, and a failed row shows expected and actual bytes. The later
 * tests dereference parse results without a check, which relies on their literals being of
 * accepted forms.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ip_prefix.h"

namespace velmaro {
namespace {

// A parse result in a compact notation: "4:0a000001", "6:<32 hex digits>", plus "/length"
// for prefixes; "-" when the text is refused.
std::string describe(const IpAddress& a) {
    // The family is part of the text because an IPv4-mapped address must show as 6: with sixteen
    // bytes, not as the IPv4 address inside it.
    std::string out = a.v6 ? "6:" : "4:";
    // Two hex digits and the terminating zero.
    char hex[3];
    for (size_t i = 0; i < (a.v6 ? 16u : 4u); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", a.bytes[i]);
        out += hex;
    }
    return out;
}

std::string parsedAddress(const std::string& text) {
    // A refusal becomes "-", which no parsed address can equal, since those start with 4: or 6:.
    auto a = parseIpAddress(text);
    return a ? describe(*a) : "-";
}

std::string parsedPrefix(const std::string& text) {
    auto p = parseIpPrefix(text);
    return p ? describe(p->addr) + "/" + std::to_string(p->length) : "-";
}

enum class As { Address, Prefix };

struct ParseCase {
    std::string text;
    As as;
    std::string want;
};

TEST(IpParsing, StrictFormsOnly) {
    const std::string mapped = "6:00000000000000000000ffff0a420001";
    // For IPv6 the groups around "::" are counted and the gap is filled with zeros up to eight:
    // fd00::7 gets six zero groups, 1:2:3:4:5:6:7:: gets one. A closing IPv4 quad counts as two
    // groups, so six groups and a quad are already full and leave "::" nothing to stand for.
    const std::vector<ParseCase> cases = {
        // IPv4: four canonical decimal fields
        {"10.66.0.7", As::Address, "4:0a420007"},
        {"0.0.0.0", As::Address, "4:00000000"},
        {"255.255.255.255", As::Address, "4:ffffffff"},
        {"256.0.0.1", As::Address, "-"},
        {"10.66.0.07", As::Address, "-"}, // leading zero (octal in some parsers)
        {"010.66.0.7", As::Address, "-"},
        {"10.1", As::Address, "-"}, // shorthand forms
        {"10.66.7", As::Address, "-"},
        {"167772161", As::Address, "-"},
        {"0x0a.0.0.1", As::Address, "-"},
        {"10.66.0.7.", As::Address, "-"},
        {".10.66.0.7", As::Address, "-"},
        {"10..0.7", As::Address, "-"},
        {"10.66.0.7.1", As::Address, "-"},
        {"+10.66.0.7", As::Address, "-"},
        {"10.66.0.1000", As::Address, "-"},
        {" 10.66.0.7", As::Address, "-"}, // no white space
        {"10.66.0.7 ", As::Address, "-"},
        {"", As::Address, "-"},
        // IPv6
        {"fd00::7", As::Address, "6:fd000000000000000000000000000007"},
        {"FD00::7", As::Address, "6:fd000000000000000000000000000007"},
        {"::", As::Address, "6:00000000000000000000000000000000"},
        {"::1", As::Address, "6:00000000000000000000000000000001"},
        {"1::", As::Address, "6:00010000000000000000000000000000"},
        {"1:2:3:4:5:6:7:8", As::Address, "6:00010002000300040005000600070008"},
        {"0001:02:003:0004::", As::Address, "6:00010002000300040000000000000000"},
        {"1:2:3:4:5:6:7::", As::Address, "6:00010002000300040005000600070000"},
        {"::2:3:4:5:6:7:8", As::Address, "6:00000002000300040005000600070008"},
        {"1:2:3:4:5:6:7:8::", As::Address, "-"}, // "::" must stand for at least one group
        {"::1:2:3:4:5:6:7:8", As::Address, "-"},
        {"1:2:3:4:5:6:7", As::Address, "-"}, // too few groups without "::"
        {"1:2:3:4:5:6:7:8:9", As::Address, "-"},
        {"1::2::3", As::Address, "-"},
        {":::", As::Address, "-"},
        {":1::2", As::Address, "-"},
        {"1::2:", As::Address, "-"},
        {"1:2:3:4:5:6:7:", As::Address, "-"},
        {"12345::", As::Address, "-"},
        {"fg00::", As::Address, "-"},
        {"::ffff:10.66.0.1", As::Address, mapped}, // IPv4-mapped is IPv6
        {"::FFFF:10.66.0.1", As::Address, mapped},
        {"0:0:0:0:0:ffff:10.66.0.1", As::Address, mapped},
        {"::10.66.0.1", As::Address, "6:0000000000000000000000000a420001"},
        {"64:ff9b::192.0.2.1", As::Address, "6:0064ff9b0000000000000000c0000201"},
        {"1:2:3:4:5:6:7:10.66.0.1", As::Address, "-"}, // nine groups' worth
        {"1:2:3:4:5:6::10.66.0.1", As::Address, "-"},  // "::" would stand for nothing
        {"::ffff:10.66.0.01", As::Address, "-"},       // the quad is strict too
        {"::ffff:10.66.1", As::Address, "-"},
        {"10.66.0.1::", As::Address, "-"}, // the quad only at the end
        {"::10.66.0.1:1", As::Address, "-"},
        {"fe80::1%eth0", As::Address, "-"}, // zones are refused
        {"fe80::1%1", As::Address, "-"},
        {"[fd00::7]", As::Address, "-"},
        {" ::1", As::Address, "-"},
        {"fd00::7/128", As::Address, "-"}, // an address is not a prefix
        // prefixes
        {"10.66.0.7/32", As::Prefix, "4:0a420007/32"},
        {"0.0.0.0/0", As::Prefix, "4:00000000/0"},
        {"10.1.2.3/8", As::Prefix, "4:0a010203/8"}, // host bits may be set
        {"::/0", As::Prefix, "6:00000000000000000000000000000000/0"},
        {"fd00::7/128", As::Prefix, "6:fd000000000000000000000000000007/128"},
        {"::ffff:10.66.0.1/96", As::Prefix, mapped + "/96"},
        {"::ffff:10.66.0.1/128", As::Prefix, mapped + "/128"},
        {"10.66.0.7/33", As::Prefix, "-"},
        {"fd00::7/129", As::Prefix, "-"},
        {"10.66.0.7/032", As::Prefix, "-"}, // leading zero
        {"10.66.0.7/00", As::Prefix, "-"},
        {"10.66.0.7/+32", As::Prefix, "-"},
        {"10.66.0.7/-0", As::Prefix, "-"},
        {"10.66.0.7/", As::Prefix, "-"},
        {"10.66.0.7", As::Prefix, "-"},
        {"/32", As::Prefix, "-"},
        {"10.66.0.7/32/32", As::Prefix, "-"},
        {"10.66.0.7/ 32", As::Prefix, "-"},
        {"10.66.0.7 /32", As::Prefix, "-"},
        {"10.66.0.7/32 ", As::Prefix, "-"},
        {"10.66.0.7/1e1", As::Prefix, "-"},
        {"10.66.0.7/4294967328", As::Prefix, "-"}, // 2^32 + 32 must not wrap round
        {"10.66/16", As::Prefix, "-"},
        {"fe80::1%eth0/64", As::Prefix, "-"},
        {"fe80::1/64%eth0", As::Prefix, "-"},
    };
    for (const auto& c : cases) {
        std::string got = c.as == As::Address ? parsedAddress(c.text) : parsedPrefix(c.text);
        // The quotes in the message make a leading or trailing space in the input visible.
        EXPECT_EQ(got, c.want) << "\"" << c.text << "\"";
    }
}

TEST(IpParsing, PrefixContains) {
    // Seven bits split a byte: fc and fd both begin with 1111110, while fb and fe do not. The rows
    // test the first and last address inside and the neighbours on both sides.
    const IpPrefix ula = *parseIpPrefix("fc00::/7");
    // A zero length compares no address bits, so the family has to be checked separately to keep
    // :: out.
    const IpPrefix all4 = *parseIpPrefix("0.0.0.0/0");
    const IpPrefix net = *parseIpPrefix("10.66.0.7/20"); // host bits do not matter
    // The rows point at the three prefixes above, which therefore have to outlive this vector.
    const std::vector<std::tuple<const IpPrefix*, std::string, bool>> cases = {
        {&ula, "fc00::", true},
        {&ula, "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {&ula, "fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
        {&ula, "fe00::", false},
        {&ula, "::ffff:10.0.0.1", false},
        {&all4, "255.255.255.255", true},
        {&all4, "::", false}, // families never mix
        {&net, "10.66.15.255", true},
        {&net, "10.66.16.0", false},
    };
    for (const auto& [prefix, text, want] : cases)
        EXPECT_EQ(prefixContains(*prefix, *parseIpAddress(text)), want) << text;
}

TEST(IpParsing, NetworkPartClearsHostBitsOnly) {
    // Lengths that end inside a byte need a mask: /17 keeps the top bit of the third byte, so 255
    // becomes 128, and /125 keeps five bits of the last byte, so 7 becomes 0. At full length
    // nothing is cleared, at /0 the whole address is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.66.0.1/24", "10.66.0.0/24"},
        {"10.66.0.1/32", "10.66.0.1/32"},
        {"10.66.255.255/17", "10.66.128.0/17"},
        {"192.0.2.7/0", "0.0.0.0/0"},
        {"fd66::1/64", "fd66::/64"},
        {"fd66:1:2:3:4:5:6:7/125", "fd66:1:2:3:4:5:6:0/125"},
        {"ffff::1/1", "8000::/1"},
        {"::1/128", "::1/128"},
    };
    // Both sides are prefixes, not bare addresses: networkPart keeps the length.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(networkPart(*parseIpPrefix(text)), *parseIpPrefix(want)) << text;
}

} // namespace
} // namespace velmaro
