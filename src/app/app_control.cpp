// Tunnel control and settings: the operations a user triggers from the window or the tray.
#include "app/app.h"
#include "build_settings.h"

namespace velmaro {

Status App::Connect() {
    std::string token;
    {
        std::unique_lock lock(mu);
        // Once the quit began, a click (the tray's, during the quit's wait) must not bring up
        // a tunnel that nobody would bring down.
        if (quit.isSet())
            return fail(kQuitting);
        if (!sec)
            return fail(kNotPaired);
        if (!phase.empty())
            return fail(kBusy);
        phase = "connecting";
        phaseErr.clear();
        ++userOps;
        dropped = false; // what comes on now is the user's own doing
        token = sec->Token;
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
    {
        std::unique_lock lock(mu);
        phase.clear();
        // Unpaired since the tunnel came up: the forgetting brings it down after this point.
        if (outcome && !stillPairedLocked(token))
            outcome = fail(kNotPaired);
        if (!outcome) {
            phaseErr = outcome.error().text;
            wantUp = false;
        } else {
            wantUp = true;
            settings.WasConnected = true;
            lastRetry = monoNow();
        }
    }
    idle.notify_all();
    (void)saveSettings();
    kickStatus();
    return outcome;
}

Status App::tunnelUp() {
    std::optional<TunnelParams> params;
    std::string token;
    bool persist = false;
    {
        std::shared_lock lock(mu);
        if (sec) {
            params = sec->Params;
            token = sec->Token;
        }
        persist = settings.StayConnected;
    }
    if (!params)
        return fail(kNotPaired);
    if (auto r = eng->Apply(*params); !r)
        return r;
    if (auto r = eng->Up(persist); !r)
        return r;
    bool paired = false;
    {
        std::shared_lock lock(mu);
        paired = stillPairedLocked(token);
    }
    if (!paired) {
        // The device was unpaired while the tunnel came up: no tunnel to a removed peer.
        (void)eng->Down();
        return fail(kNotPaired);
    }
    awaitFirstHandshake();
    return {};
}

// Counted in `reconnecting` by the statistics loop when it decided on it, so that a quit
// beginning before this task runs still waits for it; after that point it sends nothing.
void App::reconnect() {
    const bool quitting = quit.isSet();
    Status r = quitting ? Status{} : tunnelUp();
    {
        std::unique_lock lock(mu);
        --reconnecting;
        if (!r)
            phaseErr = r.error().text;
    }
    idle.notify_all();
}

bool App::mayHoldTunnel() {
    std::shared_lock lock(mu);
    // Unpaired, a running tunnel is another user's, or one that stay-connected kept, unless
    // a forgetting of ours left it behind.
    return sec || blockedLocked() || settings.TunnelToRemove;
}

// Accepted whatever the tunnel looks like (off included): a "down" also lifts a leak block
// that the helper holds without a running tunnel. Only a running operation refuses it.
Status App::Disconnect() {
    {
        std::unique_lock lock(mu);
        if (!phase.empty())
            return fail(kBusy);
        phase = "disconnecting";
        phaseErr.clear();
        ++userOps;
        wantUp = false;
    }
    Status result = eng->Down();
    {
        std::unique_lock lock(mu);
        phase.clear();
        if (!result)
            phaseErr = result.error().text;
        else
            es.Blocked = false; // lifted by the "down"; the next statistics confirm it
        settings.WasConnected = false;
    }
    idle.notify_all();
    (void)saveSettings();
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
        const Moment t = monoNow();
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
    // Runs before returning, so the new profile's status is fetched at once; a failure here goes
    // to `statusErr`, not to the caller.
    refreshStatus();
    return {};
}

Status App::SetSettings(const nlohmann::json& changes) {
    bool before = false, after = false;
    bool stayBefore = false, stayAfter = false, tunnelMayRun = false;
    {
        std::unique_lock lock(mu);
        before = settings.StartWithWindows;
        stayBefore = settings.StayConnected;
        tunnelMayRun = wantUp || es.Up || es.Starting;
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
        stayAfter = settings.StayConnected;
    }
    if (before != after && hooks.setAutostart) {
        if (auto r = hooks.setAutostart(after); !r) {
            std::unique_lock lock(mu);
            settings.StartWithWindows = before;
            return fail(build::kAutostartError);
        }
    }
    Status saved = saveSettings();
    // A running tunnel learns it at once whether it comes back with the system; the next
    // "up" carries the setting anyway.
    if (stayBefore != stayAfter && tunnelMayRun)
        if (auto r = eng->Persist(stayAfter); !r)
            return r;
    return saved;
}

} // namespace velmaro
