// The JSON form of TunnelParams, shared by the device secret and the helper request.
#include "core/tunnel_params.h"

#include "core/json_fields.h"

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
