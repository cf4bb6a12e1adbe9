#include "pipe/pipe_protocol.h"

#include <nlohmann/json.hpp>

#include "core/json_fields.h"

namespace velmaro {

namespace {
using ojson = nlohmann::ordered_json;

// Deeper nesting than any request needs is refused before parsing, so that hostile input
// never drives the parser's or the destructor's depth.
constexpr int kMaxDepth = 32;

// Walks the brackets of `text` that stand outside its strings, giving `onBracket` the depth
// after each one and whether it opened; stops where `onBracket` says so. Returns the index of
// the bracket it stopped at, or the text's size.
template <class OnBracket> size_t walkBrackets(std::string_view text, OnBracket onBracket) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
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
        else if ((c == '{' || c == '[') && !onBracket(++depth, true))
            return i;
        else if ((c == '}' || c == ']') && !onBracket(--depth, false))
            return i;
    }
    return text.size();
}

bool nestingWithin(std::string_view text, int limit) {
    return walkBrackets(text, [&](int depth, bool) { return depth <= limit; }) == text.size();
}

// The first value only, as a stream reader stops at the end of the value.
std::string_view firstValue(std::string_view text) {
    bool started = false;
    const size_t end = walkBrackets(text, [&](int depth, bool opened) {
        started = started || opened;
        return !(started && !opened && depth == 0);
    });
    return text.substr(0, end == text.size() ? end : end + 1);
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
    if (s.Blocked)
        j["blocked"] = true;
    return j;
}

Result<nlohmann::json> parseObject(std::string_view text, bool allowTrailing) {
    if (!nestingWithin(text, kMaxDepth))
        return fail(std::string("json: imbrication trop profonde"));
    if (allowTrailing)
        text = firstValue(text);
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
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
            !takeUnsigned(*it, "rx", s.Rx) || !takeUnsigned(*it, "tx", s.Tx) ||
            !takeInt(*it, "last_handshake", s.LastHandshake) ||
            !takeBool(*it, "blocked", s.Blocked))
            return fail(std::string("json: valeur de type inattendu"));
        r.Stats = s;
    }
    return r;
}

} // namespace velmaro
