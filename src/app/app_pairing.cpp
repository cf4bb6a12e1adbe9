// Pairing and the device lifecycle: creating, refreshing and ending the device's pairing,
// undoing every completed step when a later one fails.
#include "app/app.h"
#include "core/text.h"

#include "core/keys.h"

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
        std::shared_lock lock(mu);
        if (sec)
            return fail(kAlreadyPaired);
    }
    auto keys = genKeypair();
    if (!keys)
        return fail(keys.error());

    pairResp resp;
    if (auto r = newClient("")->call("pair", {{"code", c}, {"pub", keys->publicKey}}, &resp); !r)
        return r;

    TunnelParams params = paramsFrom(resp.Conf, keys->privateKey);
    if (auto v = params.Validate(); !v) {
        releaseOnService(resp.Token);
        return fail(v.error().wrap(kInvalidConf));
    }
    if (auto a = eng->Apply(params); !a) {
        releaseOnService(resp.Token);
        return a;
    }
    Secret fresh{resp.Token, resp.Name, params};
    if (auto s = st->SaveSecret(fresh); !s) {
        releaseOnService(resp.Token);
        (void)eng->Remove();
        return fail(kCannotSave);
    }
    {
        std::unique_lock lock(mu);
        api = newClient(fresh.Token);
        sec = std::move(fresh);
        notice.clear();
    }
    kickStatus();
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
            revoked();
        return;
    }
    TunnelParams params = paramsFrom(resp.Conf, current->Params.PrivateKey);
    if (!params.Validate() || params == current->Params)
        return;
    Secret updated{current->Token, current->Name, params};
    if (!st->SaveSecret(updated))
        return;
    std::unique_lock lock(mu);
    // Only the device that was refreshed: an unpairing meanwhile wins.
    if (sec && sec->Token == updated.Token)
        sec = std::move(updated);
}

Status App::Unpair() {
    std::shared_ptr<const Client> client;
    {
        std::shared_lock lock(mu);
        client = api;
    }
    if (!client)
        return fail(kNotPaired);
    // The service having already forgotten the device counts as agreement.
    if (auto r = client->call("unpair"); !r && !r.error().isApiCode("unauthorized"))
        return r;
    forget("");
    return {};
}

void App::revoked() {
    forget(kRevokedNotice);
}

// Stops and removes the tunnel, deletes the secret and returns to the unpaired state.
void App::forget(const std::string& newNotice) {
    (void)eng->Down();
    (void)eng->Remove();
    st->DeleteSecret();
    Settings copy;
    {
        std::unique_lock lock(mu);
        sec.reset();
        api.reset();
        status.reset();
        wantUp = false;
        settings.WasConnected = false;
        notice = newNotice;
        copy = settings;
    }
    (void)st->SaveSettings(copy);
}

} // namespace velmaro
