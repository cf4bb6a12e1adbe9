// The running interface's address as its owner-only "ui.addr" names it: the open URL
// "http://127.0.0.1:<port>/open?t=<session token>" and a line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmaro {

struct InterfaceAddress {
    uint16_t port = 0;
    std::string token;

    [[nodiscard]] std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    bool operator==(const InterfaceAddress&) const = default;
};

// None unless the text is exactly one such URL (the line feed optional): the host must be the
// loopback address, so that the token is never sent anywhere else.
std::optional<InterfaceAddress> parseInterfaceAddress(const std::string& text);

} // namespace velmaro
