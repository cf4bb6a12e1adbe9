// The rules every holder of the tunnel record applies, and its wg-quick text.
#include "core/tunnel_params.h"

#include <regex>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "core/base64.h"
#include "core/ip_prefix.h"
#include "core/text.h"

namespace velmaro {

namespace {

// Labels of 1 to 63 lower-case letters, digits or hyphens, not starting or ending with a
// hyphen, at least two of them, separated by single dots; nothing before or after.
constexpr char kHostnamePattern[] =
    R"(^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$)";

// The longest name DNS can carry in text form. Longer hosts could never resolve, and the
// regex engine recurses per character, so they are refused before it runs.
constexpr size_t kMaxHostLength = 253;

// Compiled on first use (thread-safe static initialisation), then only read.
const std::regex& hostnamePattern() {
    static const std::regex pattern(kHostnamePattern, std::regex::ECMAScript);
    return pattern;
}

// Spaces and tabs around a list item. Line breaks are not trimmed: the item is written into
// a line of the wg-quick text, where a line break would split it and the file would no
// longer say what the record says.
std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t";
    size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::vector<std::string_view> splitCommas(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t comma = s.find(',');
        parts.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos)
            return parts;
        s.remove_prefix(comma + 1);
    }
}

// One IPv4 /32, optionally followed by one IPv6 /128 inside fc00::/7.
bool validAddress(std::string_view address) {
    auto parts = splitCommas(address);
    if (parts.size() > 2)
        return false;
    auto v4 = parseIpPrefix(trimSpace(parts[0]));
    if (!v4 || v4->addr.v6 || v4->length != 32)
        return false;
    if (parts.size() == 1)
        return true;
    static const IpPrefix kUniqueLocal = *parseIpPrefix("fc00::/7");
    auto v6 = parseIpPrefix(trimSpace(parts[1]));
    return v6 && v6->addr.v6 && v6->length == 128 && prefixContains(kUniqueLocal, v6->addr);
}

// A base-10 integer with an optional sign, nothing around it, from 1 to 65535.
bool validPort(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false; // stops before any overflow; leading zeros keep it small
    }
    return !negative && value >= 1;
}

bool validEndpointHost(std::string_view host) {
    if (parseIpAddress(host))
        return true;
    if (host.size() > kMaxHostLength)
        return false;
    const std::string lower = asciiLower(host);
    return std::regex_search(lower, hostnamePattern()) && lower.ends_with(build::kDomainSuffix);
}

// Every route costs the tunnel service work while it starts and a routing-table entry while
// it runs; a list far beyond any real configuration is refused before anything is split.
constexpr size_t kMaxRoutesText = 64 * 1024;
constexpr size_t kMaxRoutes = 1024;

bool validRoutes(std::string_view allowed) {
    if (allowed.size() > kMaxRoutesText)
        return false;
    auto parts = splitCommas(allowed);
    if (parts.size() > kMaxRoutes)
        return false;
    for (std::string_view part : parts)
        if (!parseIpPrefix(trimSpace(part)))
            return false;
    return true;
}

} // namespace

bool validKey(std::string_view key) {
    auto bytes = base64Decode(key);
    return bytes && bytes->size() == 32 && base64Encode(*bytes) == key;
}

Status TunnelParams::Validate() const {
    if (!validKey(PrivateKey) || !validKey(ServerPub) || !validKey(PSK))
        return fail("clé invalide");
    if (!validAddress(Address))
        return fail("adresse invalide");
    if (auto dns = parseIpAddress(DNS); !dns || dns->v6)
        return fail("DNS invalide");
    size_t colon = Endpoint.find(':');
    if (colon == std::string::npos)
        return fail("point d'accès invalide");
    std::string_view endpoint = Endpoint;
    if (!validPort(endpoint.substr(colon + 1)))
        return fail("port invalide");
    if (!validEndpointHost(endpoint.substr(0, colon)))
        return fail("point d'accès invalide");
    if (!validRoutes(Allowed))
        return fail("routes invalides");
    if (Keepalive < 0 || Keepalive > 120)
        return fail("keepalive invalide");
    return {};
}

std::string TunnelParams::WgQuick() const {
    std::string text;
    text += "[Interface]\n";
    text += "PrivateKey = " + PrivateKey + "\n";
    text += "Address = " + Address + "\n";
    text += "DNS = " + DNS + "\n";
    text += "\n";
    text += "[Peer]\n";
    text += "PublicKey = " + ServerPub + "\n";
    text += "PresharedKey = " + PSK + "\n";
    text += "Endpoint = " + Endpoint + "\n";
    text += "AllowedIPs = " + Allowed + "\n";
    text += "PersistentKeepalive = " + std::to_string(Keepalive) + "\n";
    return text;
}

std::string TunnelParams::Host() const {
    return Endpoint.substr(0, Endpoint.find(':'));
}

void initHostnamePattern() {
    hostnamePattern();
}

} // namespace velmaro
