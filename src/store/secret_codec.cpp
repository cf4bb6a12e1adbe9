#include "store/secret_codec.h"

#include <nlohmann/json.hpp>

#include "core/json_fields.h"

namespace velmaro {

std::string encodeSecret(const Secret& s) {
    nlohmann::ordered_json j;
    j["token"] = s.Token;
    j["name"] = s.Name;
    j["params"] = toJson(s.Params);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
