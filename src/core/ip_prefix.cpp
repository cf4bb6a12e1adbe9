#include "core/ip_prefix.h"

#include <string_view>

#include "core/text.h"

namespace velmaro {

namespace {

bool isDecimal(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most `maxDigits` digits, without sign or leading zeros.
std::optional<int> parseCanonicalDecimal(std::string_view s, size_t maxDigits) {
    if (s.empty() || s.size() > maxDigits || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    int value = 0;
    for (char c : s) {
        if (!isDecimal(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::array<uint8_t, 4>> parseDottedQuad(std::string_view s) {
    std::array<uint8_t, 4> out{};
    for (size_t field = 0; field < 4; ++field) {
        size_t dot = s.find('.');
        bool last = field == 3;
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        auto octet = parseCanonicalDecimal(s.substr(0, dot), 3);
        if (!octet || *octet > 255)
            return std::nullopt;
        out[field] = static_cast<uint8_t>(*octet);
        if (!last)
            s.remove_prefix(dot + 1);
    }
    return out;
}

// The 16-bit groups of one side of an IPv6 address (the whole text, or the part before or
// after "::"). An empty side has no groups. The last piece may be a dotted quad when this
// side ends the address.
struct Groups {
    std::array<uint16_t, 8> values{};
    size_t count = 0;

    bool push(uint16_t v) {
        if (count == values.size())
            return false;
        values[count++] = v;
        return true;
    }
};

std::optional<Groups> parseGroups(std::string_view s, bool endsAddress) {
    Groups g;
    if (s.empty())
        return g;
    for (;;) {
        size_t colon = s.find(':');
        std::string_view piece = s.substr(0, colon);
        bool lastPiece = colon == std::string_view::npos;
        if (lastPiece && endsAddress && piece.find('.') != std::string_view::npos) {
            auto quad = parseDottedQuad(piece);
            if (!quad || !g.push(static_cast<uint16_t>((*quad)[0] << 8 | (*quad)[1])) ||
                !g.push(static_cast<uint16_t>((*quad)[2] << 8 | (*quad)[3])))
                return std::nullopt;
            return g;
        }
        if (piece.empty() || piece.size() > 4)
            return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            int digit = hexDigitValue(c);
            if (digit < 0)
                return std::nullopt;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        if (!g.push(static_cast<uint16_t>(value)))
            return std::nullopt;
        if (lastPiece)
            return g;
        s.remove_prefix(colon + 1);
    }
}

std::optional<std::array<uint8_t, 16>> parseIpv6(std::string_view s) {
    size_t gap = s.find("::");
    bool compressed = gap != std::string_view::npos;
    std::string_view head = compressed ? s.substr(0, gap) : s;
    std::string_view tail = compressed ? s.substr(gap + 2) : std::string_view{};
    if (compressed && tail.find("::") != std::string_view::npos)
        return std::nullopt;
    auto front = parseGroups(head, !compressed);
    auto back = parseGroups(tail, true);
    if (!front || !back)
        return std::nullopt;
    size_t total = front->count + back->count;
    // Without "::" all eight groups are written; "::" stands for at least one zero group.
    if (compressed ? total > 7 : total != 8)
        return std::nullopt;

    std::array<uint16_t, 8> groups{};
    for (size_t i = 0; i < front->count; ++i)
        groups[i] = front->values[i];
    for (size_t i = 0; i < back->count; ++i)
        groups[8 - back->count + i] = back->values[i];
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xff);
    }
    return out;
}

} // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    IpAddress addr;
    if (text.find(':') != std::string_view::npos) {
        auto bytes = parseIpv6(text);
        if (!bytes)
            return std::nullopt;
        addr.v6 = true;
        addr.bytes = *bytes;
        return addr;
    }
    auto quad = parseDottedQuad(text);
    if (!quad)
        return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        addr.bytes[i] = (*quad)[i];
    return addr;
}

std::optional<IpPrefix> parseIpPrefix(std::string_view text) {
    size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto addr = parseIpAddress(text.substr(0, slash));
    if (!addr)
        return std::nullopt;
    auto length = parseCanonicalDecimal(text.substr(slash + 1), 3);
    if (!length || *length > (addr->v6 ? 128 : 32))
        return std::nullopt;
    return IpPrefix{*addr, *length};
}

bool prefixContains(const IpPrefix& net, const IpAddress& addr) {
    if (net.addr.v6 != addr.v6)
        return false;
    int bits = net.length;
    for (size_t i = 0; bits > 0; ++i, bits -= 8) {
        auto mask = static_cast<uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
        if ((net.addr.bytes[i] & mask) != (addr.bytes[i] & mask))
            return false;
    }
    return true;
}

IpPrefix networkPart(IpPrefix p) {
    const int bits = p.addr.v6 ? 128 : 32;
    for (int i = p.length; i < bits; ++i)
        p.addr.bytes[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
    return p;
}

} // namespace velmaro
