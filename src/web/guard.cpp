#include "web/guard.h"

#include "core/text.h"

namespace velmaro {

HttpResponse forbidden() {
    HttpResponse r;
    r.status = 403;
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.body = "forbidden\n";
    return r;
}

std::optional<std::string> cookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos <= header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string_view part(header.data() + pos, end - pos);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) {
            auto v = part.substr(eq + 1);
            while (!v.empty() && v.back() == ' ')
                v.remove_suffix(1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

namespace {
// Every Cookie header counts: browsers send one, other clients may split them.
bool hasSessionCookie(const HttpRequest& req, const std::string& token) {
    for (const auto& [k, v] : req.headers) {
        if (k.size() == 6 && asciiLower(k) == "cookie")
            if (auto c = cookieValue(v, "vvpn"); c && *c == token)
                return true;
    }
    return false;
}
} // namespace

std::optional<HttpResponse> guardRequest(const HttpRequest& req, const std::string& addr,
                                         const std::string& token) {
    if (req.header("Host").value_or("") != addr)
        return forbidden();
    if (!hasSessionCookie(req, token))
        return forbidden();
    if (req.method == "POST") {
        auto origin = req.header("Origin").value_or("");
        if (!origin.empty() && origin != "http://" + addr)
            return forbidden();
        if (!req.header("Content-Type").value_or("").starts_with("application/json"))
            return forbidden();
    }
    return std::nullopt;
}

void addSecurityHeaders(HttpResponse& r) {
    r.set("Cache-Control", "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Content-Security-Policy",
          "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
          "connect-src 'self'; frame-ancestors 'none'");
}

} // namespace velmaro
