// The checks in front of every path but "/open", and the headers of passed responses.
#pragma once

#include <optional>
#include <string>

#include "web/http_types.h"

namespace velmaro {

HttpResponse forbidden();
// The value of one cookie in a Cookie header, if present.
std::optional<std::string> cookieValue(const std::string& header, const std::string& name);
// None when the request may pass; otherwise the 403 reply to send.
std::optional<HttpResponse> guardRequest(const HttpRequest& req, const std::string& addr,
                                         const std::string& token);
void addSecurityHeaders(HttpResponse& r);

} // namespace velmaro
