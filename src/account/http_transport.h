// The HTTP client under the account client: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/reply.h"
#include "core/error.h"

namespace velmaro {

struct TransportOptions {
    std::chrono::milliseconds timeout{12000}; // for the whole exchange
    bool reuseConnections = true;             // false: a new connection for every request
    bool useProxy = true;                     // the system's or the environment's proxy
};

struct HttpPost {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // sent with its length
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Performs one POST and reads at most kMaxReplyBytes of the reply (a read error after
    // the status line keeps what was read). Fails with the request-building error when the
    // request cannot be built, and with kUnreachableText for any failure of the exchange.
    // Safe for concurrent use.
    virtual Result<RawReply> post(const HttpPost& request) const = 0;
};

std::shared_ptr<const HttpTransport> makeHttpTransport(const TransportOptions& options);

// The edition's name in the user agent: "Windows" or "Linux".
const char* editionName();

} // namespace velmaro
