// The JSON form of TunnelParams, shared by the device secret and the helper request.
#include "core/tunnel_params.h"

namespace velmaro {

nlohmann::ordered_json toJson(const TunnelParams& p) {
    nlohmann::ordered_json j;
    j["private_key"] = p.PrivateKey;
    j["address"] = p.Address;
    j["dns"] = p.DNS;
    j["server_pub"] = p.ServerPub;
    j["psk"] = p.PSK;
    j["endpoint"] = p.Endpoint;
    j["allowed"] = p.Allowed;
    j["keepalive"] = p.Keepalive;
    return j;
}

namespace {
// Absent or null members keep their empty value; a member of another type is an error.
Status takeString(const nlohmann::json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
    out = it->get<std::string>();
    return {};
}

Status takeInt(const nlohmann::json& j, const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (it->is_number_integer()) {
        // A value beyond the signed 64-bit range does not fit the field.
        if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return fail(std::string("json: nombre hors limites pour \"") + key + "\"");
        out = it->get<int64_t>();
        return {};
    }
    return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
}
} // namespace

Result<TunnelParams> tunnelParamsFromJson(const nlohmann::json& j) {
    if (j.is_null())
        return TunnelParams{};
    if (!j.is_object())
        return fail("json: objet attendu pour les paramètres du tunnel");
    TunnelParams p;
    for (auto [key, field] : {std::pair{"private_key", &p.PrivateKey},
                              {"address", &p.Address},
                              {"dns", &p.DNS},
                              {"server_pub", &p.ServerPub},
                              {"psk", &p.PSK},
                              {"endpoint", &p.Endpoint},
                              {"allowed", &p.Allowed}})
        if (auto r = takeString(j, key, *field); !r)
            return fail(r.error());
    if (auto r = takeInt(j, "keepalive", p.Keepalive); !r)
        return fail(r.error());
    return p;
}

} // namespace velmaro
