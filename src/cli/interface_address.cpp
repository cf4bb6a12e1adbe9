/*
 * Takes the open URL apart from left to right, prefix, port, path and token, and gives no address
 * as soon as a piece deviates.
 */
#include "cli/interface_address.h"

#include <charconv>
#include <string_view>

namespace velmaro {

namespace {
constexpr std::string_view kPrefix = "http://127.0.0.1:";
constexpr std::string_view kOpenPath = "/open?t=";

bool isTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

std::optional<InterfaceAddress> parseInterfaceAddress(const std::string& text) {
    std::string_view s(text);
    // Removes one line feed at most: after "\r\n" the carriage return stays in the token and is
    // refused there.
    if (s.ends_with('\n'))
        s.remove_suffix(1);
    if (!s.starts_with(kPrefix))
        return std::nullopt;
    s.remove_prefix(kPrefix.size());
    auto open = s.find(kOpenPath);
    // The position equals the number of characters in the port, which must be 1 to 5.
    if (open == std::string_view::npos || open == 0 || open > 5)
        return std::nullopt;
    unsigned port = 0;
    auto digits = s.substr(0, open);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Five digits can still exceed the range, as 70000 does, and "80a" stops before the end.
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return std::nullopt;
    auto token = s.substr(open + kOpenPath.size());
    if (token.empty() || token.size() > 128)
        return std::nullopt;
    for (char c : token)
        if (!isTokenChar(c))
            return std::nullopt;
    return InterfaceAddress{static_cast<uint16_t>(port), std::string(token)};
}

} // namespace velmaro
