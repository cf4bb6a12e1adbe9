#include "web/static_files.h"

#include <array>
#include <utility>

#include "core/text.h"
#include "web/embedded_files.h"

namespace velmaro {

std::string contentTypeFor(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
    }};
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos) {
        const std::string ext = asciiLower(name.substr(dot));
        for (const auto& [e, t] : types)
            if (e == ext)
                return std::string(t);
    }
    return "application/octet-stream";
}

HttpResponse notFound() {
    HttpResponse r;
    r.status = 404;
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.body = "404 page not found\n";
    return r;
}

namespace {
HttpResponse methodNotAllowed() {
    HttpResponse r;
    r.status = 405;
    r.set("Allow", "GET, HEAD");
    r.set("Content-Type", "text/plain; charset=utf-8");
    r.body = "method not allowed\n";
    return r;
}
} // namespace

HttpResponse serveStatic(const HttpRequest& req, const std::string& indexName) {
    if (req.method != "GET" && req.method != "HEAD")
        return methodNotAllowed();
    std::string path = req.path();
    if (path == "/")
        path += indexName.empty() ? "index.html" : indexName;
    // Only exact names of embedded files (the path arrives decoded): no directory walking,
    // no "..".
    if (path.size() < 2 || path[0] != '/' || path.find("..") != std::string::npos)
        return notFound();
    auto data = embeddedFile("ui" + path);
    if (!data)
        return notFound();
    HttpResponse r;
    r.set("Content-Type", contentTypeFor(path));
    r.body = std::string(*data); // also for HEAD: the server sends its length, not the bytes
    return r;
}

} // namespace velmaro
