// The server's view of one HTTP exchange, free of any HTTP library's types so that the
// routes, guard and API can be built and tested without it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "web/request_decode.h"

namespace velmaro {

struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    uint64_t connection = 0; // serial number of the connection it came on, from 1

    // The first header of that name (names compared without regard to case).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (asciiEqualsIgnoringCase(k, name))
                return v;
        return std::nullopt;
    }
    // The path percent-decoded, one level: routes and names are matched on this form only.
    [[nodiscard]] std::string path() const {
        return percentDecode(std::string_view(target).substr(0, target.find('?')));
    }
    [[nodiscard]] std::string query() const {
        auto q = target.find('?');
        return q == std::string::npos ? "" : target.substr(q + 1);
    }
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void set(std::string name, std::string value) {
        for (auto& [k, v] : headers)
            if (k == name) {
                v = std::move(value);
                return;
            }
        headers.emplace_back(std::move(name), std::move(value));
    }
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name)
                return v;
        return std::nullopt;
    }
};

// Completes a request; may be called from any thread, exactly once.
using HttpReply = std::function<void(HttpResponse)>;
using HttpHandler = std::function<void(HttpRequest, HttpReply)>;
// Looks at a request's line and headers before any of its body is read: a response refuses
// the request, and is sent at once; none lets it through to the handler.
using HttpAdmit = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

} // namespace velmaro
