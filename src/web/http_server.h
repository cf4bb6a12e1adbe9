// A small HTTP/1.1 server on a loopback TCP listener, with per-phase time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "web/http_types.h"

namespace velmaro {

// The header, request and exchange limits all count from the first byte of the request, so
// a kept-alive connection's next request gets the same time as the first.
struct HttpLimits {
    std::chrono::milliseconds firstByte{2000}; // for a new connection's first byte
    std::chrono::milliseconds header{5000};    // to read the request headers
    std::chrono::milliseconds request{15000};  // to read the whole request
    std::chrono::milliseconds write{30000};    // to have the reply written, handler included
    std::chrono::milliseconds idle{15000};     // for a kept-alive connection's next first byte
    size_t maxBody = 1 << 20;                  // longer bodies end the connection
    size_t keptBody = kApiBodyLimit + 1;       // body bytes handed on; the rest is read and dropped
    // Connections open at once that no request has yet passed admission on (or whose last
    // answer was a refusal); a new one past it closes the oldest. Anyone on the computer may
    // open them, and each costs a descriptor.
    size_t unproven = 32;
};

class HttpServer {
public:
    // Binds and listens on `address` (e.g. "127.0.0.1", port 0 for a system-chosen port).
    static Result<std::unique_ptr<HttpServer>> listen(const std::string& address, uint16_t port,
                                                      HttpLimits limits);
    virtual ~HttpServer() = default;

    [[nodiscard]] virtual uint16_t port() const = 0;
    // Serves connections until stopped; blocks the calling thread. `admit` (may be none)
    // sees each request before its body is read; `handler` gets the admitted ones.
    virtual void serve(HttpHandler handler, HttpAdmit admit) = 0;
    // Makes serve() return; the interface never stops its server, tests do.
    virtual void stop() = 0;
};

// Parses one whole request from `bytes` as a connection does (same header and body limits,
// the body kept up to keptBody bytes); an error when it is malformed or incomplete.
Result<HttpRequest> parseRequest(std::string_view bytes, const HttpLimits& limits);

} // namespace velmaro
