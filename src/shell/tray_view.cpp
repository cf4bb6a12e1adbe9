#include "shell/tray_view.h"

#include "app/app.h"

namespace velmaro {

std::string trayObservedState(const nlohmann::json& snapshot) {
    const bool blocked =
        snapshot.is_object() && snapshot.contains("blocked") && snapshot["blocked"] == true;
    if (!snapshot.is_object() || !snapshot.contains("tunnel"))
        return blocked ? "blocked" : "unpaired";
    const auto& tunnel = snapshot["tunnel"];
    if (!tunnel.is_object() || !tunnel.contains("state") || !tunnel["state"].is_string())
        return blocked ? "blocked" : "";
    std::string state = tunnel["state"].get<std::string>();
    // A disconnect under way is what lifts the block: it shows as such.
    if (blocked && state != "disconnecting")
        return "blocked";
    return state;
}

TrayView trayViewFor(const std::string& state, const TrayView& before) {
    if (state == "on")
        return {StatusIcon::Green, "VELMARO VPN : protégé", "Se déconnecter", true, true};
    if (state == "blocked")
        return {StatusIcon::Amber, kBlockedNotice, "Se déconnecter", true, false};
    if (state == "off")
        return {StatusIcon::Grey, "VELMARO VPN : non connecté", "Se connecter", true, false};
    if (state == "connecting" || state == "disconnecting")
        return {StatusIcon::Amber, "VELMARO VPN : connexion en cours", "Annuler",
                before.connectEnabled, false};
    return {StatusIcon::Grey, "VELMARO VPN : à associer", before.connectTitle, false, false};
}

std::vector<TrayMenuEntry> trayMenuEntries(const TrayView& view) {
    return {
        {.id = 1, .label = kTrayOpenTitle, .command = TrayCommand::Open},
        {.id = 2, .separator = true},
        {.id = 3,
         .label = view.connectTitle,
         .enabled = view.connectEnabled,
         .command = TrayCommand::Connect},
        {.id = 4,
         .label = kTrayChangeAddressTitle,
         .enabled = view.changeAddressEnabled,
         .command = TrayCommand::ChangeAddress},
        {.id = 5, .separator = true},
        {.id = 6, .label = kTrayQuitTitle, .command = TrayCommand::Quit},
    };
}

bool trayClickDisconnects(const nlohmann::json& snapshot) {
    const std::string state = trayObservedState(snapshot);
    return state == "on" || state == "connecting" || state == "blocked";
}

} // namespace velmaro
