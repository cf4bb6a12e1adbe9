// The Internet check of the connection test: a TCP connection to a fixed address, timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace velmaro {

// The time to open a TCP connection to `address` (an IP address, never a name to resolve)
// within `limit`; the connection is closed at once.
Result<std::chrono::nanoseconds> tcpConnectTime(const std::string& address, uint16_t port,
                                                std::chrono::milliseconds limit);

} // namespace velmaro
