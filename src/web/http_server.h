// A small HTTP/1.1 server on a loopback TCP listener, with per-phase time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "web/http_types.h"

namespace velmaro {

struct HttpLimits {
    std::chrono::milliseconds header{5000};   // to read the request headers
    std::chrono::milliseconds request{15000}; // to read the whole request
    std::chrono::milliseconds write{30000};   // to write the response
    std::chrono::milliseconds idle{15000};    // between requests on a kept-alive connection
    size_t maxBody = 1 << 20;                 // longer bodies end the connection
};

class HttpServer {
public:
    // Binds and listens on `address` (e.g. "127.0.0.1", port 0 for a system-chosen port).
    static Result<std::unique_ptr<HttpServer>> listen(const std::string& address, uint16_t port,
                                                      HttpLimits limits);
    virtual ~HttpServer() = default;

    [[nodiscard]] virtual uint16_t port() const = 0;
    // Serves connections with `handler` until the process ends; blocks the calling thread.
    virtual void serve(HttpHandler handler) = 0;
};

} // namespace velmaro
