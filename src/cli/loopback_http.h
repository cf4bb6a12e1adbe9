// One HTTP/1.1 exchange with a server on this machine's loopback address, and nothing else:
// the command line's only network use is the interface's own API.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace velmaro {

struct LoopbackRequest {
    std::string method; // "GET" or "POST"
    std::string target; // "/api/state"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct LoopbackReply {
    int status = 0;
    std::string body;
};

// The error's sysCode is kNothingListens when the port refused the connection: no process
// serves it, so the interface is not running there.
inline constexpr int kNothingListens = -111;

// Sends `req` to 127.0.0.1:`port` and reads the whole reply, all within `limit`.
Result<LoopbackReply> loopbackExchange(uint16_t port, const LoopbackRequest& req,
                                       std::chrono::milliseconds limit);

// Writes `req` to 127.0.0.1:`port` and closes without waiting for the reply.
Status loopbackSend(uint16_t port, const LoopbackRequest& req, std::chrono::milliseconds limit);

} // namespace velmaro
