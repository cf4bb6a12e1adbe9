// Any local process can send the loopback web server a request, and everything up to the
// guard's decision runs on it: the parse as a connection reads it, the path, the cookie, the
// query and the API body. None may fail on any input; decoding never lengthens text; the
// body kept never passes its limit; the guard lets through only the exact host with the
// session cookie.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "web/guard.h"
#include "web/http_server.h"
#include "web/request_decode.h"

namespace {
constexpr std::string_view kAddr = "127.0.0.1:8080";
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

bool carriesSessionCookie(const velmaro::HttpRequest& req) {
    for (const auto& [k, v] : req.headers) {
        std::string lower;
        for (char c : k)
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "cookie" && velmaro::cookieValue(v, "vvpn") == kToken)
            return true;
    }
    return false;
}

// The decoders straight on any bytes, which random input reaches more often than a whole
// request.
void decodeParts(std::string_view text) {
    (void)velmaro::cookieValue(std::string(text), "vvpn");
    if (auto t = velmaro::queryParam(text, "t"); t && t->size() > text.size())
        __builtin_trap();
    if (velmaro::percentDecode(text).size() > text.size())
        __builtin_trap();
    if (!velmaro::decodeApiBody(text).is_object())
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const velmaro::HttpLimits limits;
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    decodeParts(raw);

    auto req = velmaro::parseRequest(raw, limits);
    if (!req)
        return 0;
    if (req->body.size() > limits.keptBody)
        __builtin_trap();
    decodeParts(req->query());
    decodeParts(req->body);
    (void)req->path();
    if (!velmaro::guardRequest(*req, std::string(kAddr), std::string(kToken)) &&
        (req->header("Host") != kAddr || !carriesSessionCookie(*req)))
        __builtin_trap();
    return 0;
}
