// Tunnel control and settings: the operations a user triggers from the window or the tray.
#include "app/app.h"
#include "build_settings.h"

namespace velmaro {

Status App::Connect() {
    {
        std::unique_lock lock(mu);
        if (!sec)
            return fail(kNotPaired);
        if (!phase.empty())
            return fail(kBusy);
        phase = "connecting";
        phaseErr.clear();
    }
    refreshParams();
    bool paired = false, inactive = false;
    {
        std::shared_lock lock(mu);
        paired = sec.has_value();
        inactive = status && !status->Service.Active;
    }
    Status outcome = !paired    ? fail(kNotPaired)
                     : inactive ? fail("Votre abonnement VELMARO VPN n'est pas actif.")
                                : tunnelUp();
    Settings copy;
    {
        std::unique_lock lock(mu);
        phase.clear();
        if (!outcome) {
            phaseErr = outcome.error().text;
            wantUp = false;
        } else {
            wantUp = true;
            settings.WasConnected = true;
            lastRetry = now();
        }
        copy = settings;
    }
    idle.notify_all();
    (void)st->SaveSettings(copy);
    kickStatus();
    return outcome;
}

Status App::tunnelUp() {
    std::optional<TunnelParams> params;
    bool persist = false;
    {
        std::shared_lock lock(mu);
        if (sec)
            params = sec->Params;
        persist = settings.StayConnected;
    }
    if (!params)
        return fail(kNotPaired);
    if (auto r = eng->Apply(*params); !r)
        return r;
    return eng->Up(persist);
}

void App::reconnect() {
    {
        std::unique_lock lock(mu);
        ++reconnecting;
    }
    Status r = tunnelUp();
    {
        std::unique_lock lock(mu);
        --reconnecting;
        if (!r)
            phaseErr = r.error().text;
    }
    idle.notify_all();
}

Status App::Disconnect() {
    {
        std::unique_lock lock(mu);
        if (!phase.empty())
            return fail(kBusy);
        phase = "disconnecting";
        phaseErr.clear();
        wantUp = false;
    }
    Status result = eng->Down();
    Settings copy;
    {
        std::unique_lock lock(mu);
        phase.clear();
        if (!result)
            phaseErr = result.error().text;
        settings.WasConnected = false;
        copy = settings;
    }
    idle.notify_all();
    (void)st->SaveSettings(copy);
    kickStatus();
    return result;
}

Status App::Rotate() {
    bool on = false;
    std::shared_ptr<const Client> client;
    {
        std::shared_lock lock(mu);
        on = tunnelOnLocked();
        client = api;
    }
    if (!client)
        return fail(kNotPaired);
    if (!on)
        return fail("Connectez-vous d'abord pour changer d'IP.");
    if (auto r = client->call("rotate"); !r)
        return fail(r.error());
    {
        std::unique_lock lock(mu);
        const Stamp t = now();
        rotAt = t;
        rotFrom = liveIP;
        rotPend = t;
        if (status)
            status->State.Rotating = true;
    }
    kickStatus();
    return {};
}

Status App::SetProfile(const std::string& profile) {
    std::shared_ptr<const Client> client;
    {
        std::shared_lock lock(mu);
        client = api;
    }
    if (!client)
        return fail(kNotPaired);
    if (auto r = client->call("profile", {{"profile", profile}}); !r)
        return fail(r.error());
    refreshStatus();
    return {};
}

Status App::SetSettings(const nlohmann::json& changes) {
    bool before = false, after = false;
    Settings copy;
    {
        std::unique_lock lock(mu);
        before = settings.StartWithWindows;
        auto takeBool = [&](const char* key, bool& field) {
            if (auto it = changes.find(key); it != changes.end() && it->is_boolean())
                field = it->get<bool>();
        };
        if (changes.is_object()) {
            takeBool("start_with_windows", settings.StartWithWindows);
            takeBool("auto_connect", settings.AutoConnect);
            takeBool("stay_connected", settings.StayConnected);
            if (auto it = changes.find("theme"); it != changes.end() && it->is_string()) {
                const auto& t = it->get_ref<const std::string&>();
                if (t == "auto" || t == "light" || t == "dark")
                    settings.Theme = t;
            }
        }
        after = settings.StartWithWindows;
        copy = settings;
    }
    if (before != after && hooks.setAutostart) {
        if (auto r = hooks.setAutostart(after); !r) {
            std::unique_lock lock(mu);
            settings.StartWithWindows = before;
            return fail(build::kAutostartError);
        }
    }
    return st->SaveSettings(copy);
}

} // namespace velmaro
