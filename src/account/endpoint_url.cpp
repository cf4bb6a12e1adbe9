#include "account/endpoint_url.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace velmaro {

Error malformedEndpointError(std::string_view url) {
    return Error("Adresse du service VELMARO invalide : « " + std::string(url) + " ».");
}

namespace {
std::unexpected<Error> malformed(std::string_view url) {
    return fail(malformedEndpointError(url));
}

bool hostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
           c == '~' || static_cast<unsigned char>(c) >= 0x80;
}

bool parsePort(std::string_view digits, uint16_t& port) {
    if (digits.empty() || digits.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}
} // namespace

Result<EndpointUrl> parseEndpointUrl(std::string_view url) {
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return malformed(url);
    EndpointUrl out;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return malformed(url);
    const std::string_view scheme = url.substr(0, sep);
    if (asciiEqualsIgnoringCase(scheme, "https"))
        out.secure = true;
    else if (!asciiEqualsIgnoringCase(scheme, "http"))
        return malformed(url);
    out.port = out.secure ? 443 : 80;

    std::string_view rest = url.substr(sep + 3);
    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return malformed(url);

    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return malformed(url);
        host = authority.substr(1, close - 1);
        if (!std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return malformed(url);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return malformed(url);
        if (!after.empty())
            port = after.substr(1);
        if (!after.empty() && !parsePort(port, out.port))
            return malformed(url);
    } else {
        if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            if (!parsePort(authority.substr(colon + 1), out.port))
                return malformed(url);
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar))
            return malformed(url);
    }
    out.host = std::string(host);

    if (tail.find('#') != std::string_view::npos)
        return malformed(url);
    out.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
    return out;
}

} // namespace velmaro
