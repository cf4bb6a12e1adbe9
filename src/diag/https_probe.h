// The secure-access check of the connection test: one HEAD request, timed.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"

namespace velmaro {

struct HeadRequest {
    std::string url;
    std::chrono::milliseconds limit{8000}; // for the whole exchange, name resolution included
    // The system's proxy settings, as the account client follows them (Linux: the proxy
    // variables; Windows: WinHTTP's automatic or configured proxy).
    bool useProxy = true;
};

// The time until the reply's status line and headers arrive; any HTTP status counts. The
// platform's certificate checks apply and are never lowered: a certificate or TLS failure, no
// connection or the time limit is an error.
Result<std::chrono::nanoseconds> headRequestTime(const HeadRequest& request);

} // namespace velmaro
