#include "store/secret_codec.h"

#include <nlohmann/json.hpp>

namespace velmaro {

std::string encodeSecret(const Secret& s) {
    nlohmann::ordered_json j;
    j["token"] = s.Token;
    j["name"] = s.Name;
    j["params"] = toJson(s.Params);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
Status takeString(const nlohmann::json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
    out = it->get<std::string>();
    return {};
}
} // namespace

Result<Secret> decodeSecret(std::string_view plain) {
    auto j = nlohmann::json::parse(plain, nullptr, false);
    if (j.is_discarded())
        return fail("json: contenu illisible");
    if (!j.is_object())
        return fail("json: objet attendu pour le secret de l'appareil");
    Secret s;
    if (auto r = takeString(j, "token", s.Token); !r)
        return fail(r.error());
    if (auto r = takeString(j, "name", s.Name); !r)
        return fail(r.error());
    auto params = j.find("params");
    if (params != j.end()) {
        auto p = tunnelParamsFromJson(*params);
        if (!p)
            return fail(p.error());
        s.Params = std::move(*p);
    }
    return s;
}

} // namespace velmaro
