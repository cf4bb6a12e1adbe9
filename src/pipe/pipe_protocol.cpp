#include "pipe/pipe_protocol.h"

#include <nlohmann/json.hpp>

namespace velmaro {

namespace {
using ojson = nlohmann::ordered_json;

// Deeper nesting than any request needs is refused before parsing, so that hostile input
// never drives the parser's or the destructor's depth.
constexpr int kMaxDepth = 32;

bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

std::string dump(const ojson& j) {
    // Invalid UTF-8 in a text (a platform message, say) must never make encoding fail.
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

ojson statsJson(const EngineStats& s) {
    ojson j;
    j["up"] = s.Up;
    j["starting"] = s.Starting;
    j["rx"] = s.Rx;
    j["tx"] = s.Tx;
    j["last_handshake"] = s.LastHandshake;
    return j;
}

template <class T> bool takeNumber(const nlohmann::json& j, const char* key, T& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return true;
    if (!it->is_number_integer())
        return false;
    if constexpr (std::is_unsigned_v<T>) {
        if (!it->is_number_unsigned())
            return false;
        out = it->get<T>();
    } else {
        if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return false;
        out = it->get<T>();
    }
    return true;
}

bool takeBool(const nlohmann::json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

bool takeString(const nlohmann::json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

Result<nlohmann::json> parseObject(std::string_view text, bool allowTrailing) {
    if (!nestingWithin(text, kMaxDepth))
        return fail(std::string("json: imbrication trop profonde"));
    nlohmann::json j;
    if (allowTrailing) {
        // Reads the first value only, as a stream reader stops at the end of the value.
        size_t end = 0;
        int depth = 0;
        bool inString = false, escaped = false, started = false;
        for (; end < text.size(); ++end) {
            char c = text[end];
            if (inString) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            else if (c == '{' || c == '[') {
                ++depth;
                started = true;
            } else if (c == '}' || c == ']') {
                if (--depth == 0 && started) {
                    ++end;
                    break;
                }
            }
        }
        text = text.substr(0, end);
    }
    j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return fail(std::string("json: valeur invalide"));
    if (!j.is_object())
        return fail(std::string("json: objet attendu"));
    return j;
}
} // namespace

std::string encodeRequest(const HelperReq& r) {
    ojson j;
    j["cmd"] = r.Cmd;
    if (r.Params)
        j["params"] = toJson(*r.Params);
    if (r.Persist)
        j["persist"] = true;
    return dump(j);
}

std::string encodeResponse(const HelperResp& r) {
    ojson j;
    j["ok"] = r.OK;
    if (!r.Err.empty())
        j["err"] = r.Err;
    if (!r.Version.empty())
        j["version"] = r.Version;
    if (r.Stats)
        j["stats"] = statsJson(*r.Stats);
    return dump(j);
}

Result<HelperReq> decodeRequest(std::string_view line) {
    auto j = parseObject(line, false);
    if (!j)
        return fail(j.error());
    HelperReq r;
    if (!takeString(*j, "cmd", r.Cmd) || !takeBool(*j, "persist", r.Persist))
        return fail(std::string("json: valeur de type inattendu"));
    if (auto it = j->find("params"); it != j->end() && !it->is_null()) {
        auto p = tunnelParamsFromJson(*it);
        if (!p)
            return fail(p.error());
        r.Params = *p;
    }
    return r;
}

Result<HelperResp> decodeResponse(std::string_view text) {
    auto j = parseObject(text, true);
    if (!j)
        return fail(j.error());
    HelperResp r;
    if (!takeBool(*j, "ok", r.OK) || !takeString(*j, "err", r.Err) ||
        !takeString(*j, "version", r.Version))
        return fail(std::string("json: valeur de type inattendu"));
    if (auto it = j->find("stats"); it != j->end() && !it->is_null()) {
        if (!it->is_object())
            return fail(std::string("json: valeur de type inattendu"));
        EngineStats s;
        if (!takeBool(*it, "up", s.Up) || !takeBool(*it, "starting", s.Starting) ||
            !takeNumber(*it, "rx", s.Rx) || !takeNumber(*it, "tx", s.Tx) ||
            !takeNumber(*it, "last_handshake", s.LastHandshake))
            return fail(std::string("json: valeur de type inattendu"));
        r.Stats = s;
    }
    return r;
}

} // namespace velmaro
