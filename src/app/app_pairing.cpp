// Pairing and the device lifecycle: creating, refreshing and ending the device's pairing,
// undoing every completed step when a later one fails.
#include "account/api_error.h"
#include "app/app.h"
#include "core/keys.h"
#include "core/text.h"

namespace velmaro {

namespace {
constexpr char kCodeMessage[] =
    "Saisissez le code à 8 caractères affiché dans votre espace client.";
constexpr char kAlreadyPaired[] = "Cet ordinateur est déjà associé.";
constexpr char kInvalidConf[] = "Configuration reçue invalide";
constexpr char kCannotSave[] = "Impossible d'enregistrer la clé de cet appareil.";
constexpr char kRevokedNotice[] =
    "Cet appareil a été supprimé de votre espace client. Associez-le à "
    "nouveau avec un nouveau code.";

TunnelParams paramsFrom(const pairConf& conf, const std::string& privateKey) {
    TunnelParams p;
    p.PrivateKey = privateKey;
    p.Address = conf.Address;
    if (!conf.Address6.empty())
        p.Address += ", " + conf.Address6;
    p.DNS = conf.DNS;
    p.ServerPub = conf.ServerPub;
    p.PSK = conf.PSK;
    p.Endpoint = conf.Endpoint;
    p.Allowed = conf.Allowed;
    p.Keepalive = conf.Keepalive;
    return p;
}

// Releases a device the service has just issued, when pairing cannot be completed here.
void releaseOnService(const std::string& token) {
    (void)newClient(token)->call("unpair");
}
} // namespace

Status App::Pair(const std::string& code) {
    const std::string c = trimSpace(code);
    if (c.size() < 8)
        return fail(kCodeMessage);
    {
        // Claimed under the write lock: a second Pair meanwhile would pair a second device.
        std::unique_lock lock(mu);
        if (sec || pairing)
            return fail(kAlreadyPaired);
        pairing = true;
    }
    Status outcome = pairDevice(c);
    {
        std::unique_lock lock(mu);
        pairing = false;
    }
    if (outcome)
        kickStatus();
    return outcome;
}

Status App::pairDevice(const std::string& code) {
    auto keys = genKeypair();
    if (!keys)
        return fail(keys.error());

    pairResp resp;
    if (auto r = newClient("")->call("pair", {{"code", code}, {"pub", keys->publicKey}}, &resp); !r)
        return r;
    // A token no request can carry could never be released either: nothing to undo.
    if (!tokenFitsHeader(resp.Token))
        return fail(kUnexpectedReplyText);

    TunnelParams params = paramsFrom(resp.Conf, keys->privateKey);
    if (auto v = params.Validate(); !v) {
        releaseOnService(resp.Token);
        return fail(v.error().wrap(kInvalidConf));
    }
    // After a removal still owed for an earlier device, never between its "down" and its
    // "remove", which would delete this configuration.
    std::unique_lock leftover(removalMu);
    if (auto a = eng->Apply(params); !a) {
        leftover.unlock();
        releaseOnService(resp.Token);
        return a;
    }
    Secret fresh{resp.Token, resp.Name, params};
    std::unique_lock order(secretMu);
    if (auto s = st->SaveSecret(fresh); !s) {
        order.unlock();
        leftover.unlock();
        releaseOnService(resp.Token);
        (void)eng->Remove();
        return fail(kCannotSave);
    }
    std::unique_lock lock(mu);
    api = newClient(fresh.Token);
    sec = std::move(fresh);
    notice.clear();
    // The helper's configuration is this device's now; its own tunnel is in view again.
    const bool owed = settings.TunnelToRemove;
    settings.TunnelToRemove = false;
    lock.unlock();
    order.unlock();
    leftover.unlock();
    if (owed)
        (void)saveSettings();
    return {};
}

void App::refreshParams() {
    std::shared_ptr<const Client> client;
    std::optional<Secret> current;
    {
        std::shared_lock lock(mu);
        client = api;
        current = sec;
    }
    if (!client || !current)
        return;
    configResp resp;
    if (auto r = client->call("config", {}, &resp); !r) {
        if (r.error().isApiCode("unauthorized"))
            revoked(current->Token);
        return;
    }
    TunnelParams params = paramsFrom(resp.Conf, current->Params.PrivateKey);
    if (!params.Validate() || params == current->Params)
        return;
    Secret updated{current->Token, current->Name, params};
    // An unpairing that ended during the request (or is ending now) has deleted the secret,
    // or is about to: writing it now would bring the device file back. Checked again under
    // the secret file's own order, so that no forgetting slips between the look and the write.
    std::lock_guard order(secretMu);
    {
        std::shared_lock lock(mu);
        if (!stillPairedLocked(updated.Token))
            return;
    }
    if (!st->SaveSecret(updated))
        return;
    std::unique_lock lock(mu);
    // Only the device that was refreshed: an unpairing meanwhile wins.
    if (stillPairedLocked(updated.Token))
        sec = std::move(updated);
}

Status App::Unpair() {
    std::shared_ptr<const Client> client;
    std::string token;
    {
        std::unique_lock lock(mu);
        if (!api || !sec)
            return fail(kNotPaired);
        client = api;
        token = sec->Token;
        // A removal found meanwhile (the service forgets the device as this call lands)
        // is this unpairing's own doing: it must not leave the revocation notice.
        unpairing = token;
    }
    auto r = client->call("unpair");
    // The service having already forgotten the device counts as agreement.
    const bool agreed = r || r.error().isApiCode("unauthorized");
    Status stopped;
    if (agreed)
        stopped = forget(token, "");
    {
        std::unique_lock lock(mu);
        if (unpairing == token)
            unpairing.reset();
    }
    // Unpaired either way; a tunnel the helper did not stop is said, and retried.
    return agreed ? stopped : r;
}

void App::revoked(const std::string& token) {
    (void)forget(token, kRevokedNotice);
}

bool App::stillPairedLocked(const std::string& token) const {
    return sec && sec->Token == token && leaving != token;
}

// Stops and removes the tunnel, deletes the secret and returns to the unpaired state. A
// tunnel the helper could not stop or remove is marked in the settings (saved, so that a
// restart goes on) and retried by the statistics loop (`removeLeftTunnel`).
Status App::forget(const std::string& token, const std::string& newNotice) {
    {
        // Marked before the tunnel goes down, so that a tunnel brought up meanwhile sees
        // that its device is on its way out and goes down again.
        std::unique_lock lock(mu);
        if (!sec || sec->Token != token)
            return {};
        leaving = token;
    }
    // Either lifts the leak block of a full tunnel, so that the block goes with the device.
    const Status down = eng->Down();
    const Status remove = eng->Remove();
    const bool downed = down.has_value();
    const bool removed = remove.has_value();
    {
        std::lock_guard order(secretMu);
        st->DeleteSecret();
    }
    bool removedRemotely = false;
    {
        std::unique_lock lock(mu);
        if (downed || removed)
            es.Blocked = false;
        if (leaving == token)
            leaving.reset();
        if (!sec || sec->Token != token)
            return {}; // another forgetting of this device finished first
        sec.reset();
        api.reset();
        status.reset();
        wantUp = false;
        settings.WasConnected = false;
        settings.TunnelToRemove = !(downed && removed);
        notice = unpairing == token ? std::string() : newNotice;
        removedRemotely = !notice.empty();
    }
    if (removedRemotely)
        tell(AppEvent{.kind = AppEventKind::DeviceRemoved});
    (void)saveSettings();
    return !down ? down : remove;
}

void App::removeLeftTunnel() {
    Status down, remove;
    {
        std::lock_guard leftover(removalMu);
        {
            std::shared_lock lock(mu);
            if (sec || pairing || !settings.TunnelToRemove)
                return; // paired again since: the configuration is the new device's
        }
        down = eng->Down();
        remove = eng->Remove();
        std::unique_lock lock(mu);
        if (down || remove)
            es.Blocked = false;
        if (down && remove)
            settings.TunnelToRemove = false;
    }
    if (down && remove)
        (void)saveSettings();
}

Status App::saveSettings() {
    std::lock_guard order(saveMu);
    Settings copy;
    {
        std::shared_lock lock(mu);
        copy = settings;
    }
    return st->SaveSettings(copy);
}

} // namespace velmaro
