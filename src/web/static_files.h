// The embedded "ui" folder served by path.
#pragma once

#include <string>
#include <string_view>

#include "web/http_types.h"

namespace velmaro {

std::string contentTypeFor(std::string_view name);
// `indexName` (may be empty) is served for exactly "/" instead of index.html.
// The plain "404 page not found" reply.
HttpResponse notFound();
HttpResponse serveStatic(const HttpRequest& req, const std::string& indexName);

} // namespace velmaro
