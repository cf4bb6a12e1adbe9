#include "web/request_decode.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace velmaro {

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (plusIsSpace && text[i] == '+') {
            out += ' ';
            continue;
        }
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::string> queryParam(std::string_view query, std::string_view name) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view kv = query.substr(pos, end - pos);
        auto eq = kv.find('=');
        if (kv.substr(0, eq) == name)
            return percentDecode(
                eq == std::string_view::npos ? std::string_view{} : kv.substr(eq + 1), true);
        pos = end + 1;
    }
    return std::nullopt;
}

nlohmann::json decodeApiBody(std::string_view body) {
    if (body.size() > kApiBodyLimit)
        return nlohmann::json::object();
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return nlohmann::json::object();
    return j;
}

} // namespace velmaro
