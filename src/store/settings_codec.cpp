#include "store/settings_codec.h"

#include <nlohmann/json.hpp>

namespace velmaro {

std::string encodeSettings(const Settings& s) {
    nlohmann::ordered_json j;
    j["start_with_windows"] = s.StartWithWindows;
    j["auto_connect"] = s.AutoConnect;
    j["stay_connected"] = s.StayConnected;
    j["was_connected"] = s.WasConnected;
    j["theme"] = s.Theme;
    if (s.TunnelToRemove)
        j["tunnel_to_remove"] = true;
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {
void takeBool(const nlohmann::json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_boolean())
        out = it->get<bool>();
}
} // namespace

Settings decodeSettings(std::string_view bytes, Settings base) {
    auto j = nlohmann::json::parse(bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return base;
    takeBool(j, "start_with_windows", base.StartWithWindows);
    takeBool(j, "auto_connect", base.AutoConnect);
    takeBool(j, "stay_connected", base.StayConnected);
    takeBool(j, "was_connected", base.WasConnected);
    takeBool(j, "tunnel_to_remove", base.TunnelToRemove);
    if (auto it = j.find("theme"); it != j.end() && it->is_string())
        base.Theme = it->get<std::string>();
    return base;
}

} // namespace velmaro
