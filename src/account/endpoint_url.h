// The account endpoint URL taken apart, and the check that makes a malformed override fail
// before any request is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

struct EndpointUrl {
    bool secure = false; // https
    std::string host;    // without the brackets of an IPv6 literal
    uint16_t port = 0;   // the scheme's default when the URL names none
    std::string target;  // path and query, at least "/"
};

// Accepts absolute http and https URLs without user information or fragment; anything else
// fails with the request-building error.
Result<EndpointUrl> parseEndpointUrl(std::string_view url);

// The request-building error for `url`.
Error malformedEndpointError(std::string_view url);

} // namespace velmaro
