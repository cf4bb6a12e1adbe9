// How an IP address and port are written in messages: "host:port", IPv6 in brackets.
#pragma once

#include <cstdint>
#include <string>

namespace velmaro {

inline std::string endpointText(const std::string& address, uint16_t port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

} // namespace velmaro
