// Pairing, parameter refresh, unpairing and remote removal of the App, against the real
// account client and the account-service simulator; the engine is a recording fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "account/client.h"
#include "account/http_transport.h"
#include "app/app.h"
#include "app_test_access.h"
#include "core/tunnel_params.h"
#include "fake_engine.h"
#include "test_util.h"

namespace velmaro::test {

// The returned string is the base URL of the control routes and of the service address; an empty
// one makes SetUp skip the test.
std::string acquireSimulator();
void releaseSimulator();
void setEnvVar(const char* name, const char* value);

namespace {

using json = nlohmann::json;

// Both keys are 44 characters long: 43 Base64 symbols and one padding sign, which is the length of
// a 32-byte key. The last symbol before the padding must leave its two low bits at zero, which Q
// and g do.
const std::string kServerPub = std::string(42, 'E') + "Q=";
const std::string kPsk = std::string(42, 'I') + "g=";
constexpr char kUnreachable[] = "Impossible de joindre VELMARO. Vérifiez votre connexion.";

// A tunnel configuration in the account service's wire form.
json tunnelConf(const std::string& endpoint, const std::string& address6,
                const std::string& allowed) {
    // The IPv4 and IPv6 addresses travel as separate fields. When there is no IPv6 address,
    // address6 is still sent, as an empty string.
    return {{"server_pub", kServerPub},  {"psk", kPsk},          {"endpoint", endpoint},
            {"address", "10.66.0.5/32"}, {"address6", address6}, {"allowed", allowed},
            {"dns", "10.66.0.1"},        {"keepalive", 25}};
}

// Each test gets its own directory, recording engine and App. The simulator is steered through its
// control routes, while the App talks to it through its own client, so a test can compare what was
// sent, what was stored and what the engine was asked to do.
class Pairing : public ::testing::Test {
protected:
    void SetUp() override {
        base = acquireSimulator();
        if (base.empty())
            GTEST_SKIP() << "no account-service simulator";
        http = makeHttpTransport({.timeout = std::chrono::seconds(5)});
        control("reset", {{"all", true}});
        setTunnel("vpn1.velmaro-vpn.fr:51820");
        // This must precede makeApp: an App keeps the service address its client was built with,
        // so a later change of the variable needs a new App.
        setEnvVar("VELMARO_API", (base + "/api/vpn_app.php").c_str());
        makeApp(dir.str());
    }
    void TearDown() override {
        // GoogleTest also runs TearDown after a skip in SetUp, so these two calls must work
        // without a simulator.
        setEnvVar("VELMARO_API", nullptr);
        releaseSimulator();
    }

    // Replaces the store and the App but keeps the engine, so calls recorded before a second
    // makeApp still count. An App built on a directory that already holds device.bin starts out
    // paired.
    void makeApp(const std::string& dataDir) {
        store = std::make_shared<Store>(dataDir);
        app = newApp(engine, store, platformHooks{});
        // Replaces the lookup of other tunnels, so that those of the machine running the tests
        // cannot change the result.
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
    }

    // A failed request marks the test as failed and returns a null value. A reply that is not JSON
    // gives a discarded value instead of an exception, so the error surfaces where the caller
    // reads a field.
    json control(const std::string& route, const json& body = json::object()) {
        auto r = http->post(
            {base + "/control/" + route, {{"Content-Type", "application/json"}}, body.dump()});
        EXPECT_TRUE(r) << route;
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    void setTunnel(const std::string& endpoint, const std::string& address6 = "fd00:66::5/128") {
        control("tunnel", tunnelConf(endpoint, address6, "0.0.0.0/0, ::/0"));
    }

    // Every call asks the simulator for a code, so a test that needs two codes calls it twice.
    std::string code() { return control("code")["code"]; }

    // The account actions received so far, with their token header.
    std::vector<std::pair<std::string, std::string>> actions() {
        std::vector<std::pair<std::string, std::string>> out;
        const json log = control("requests");
        for (const auto& r : log["requests"]) {
            // Stays empty when the request has no token header, which is how a "pair" request
            // appears.
            std::string token;
            // HTTP header names are case-insensitive and a transport may send them in lower case,
            // so both spellings are accepted.
            for (const auto& h : r["headers"])
                if (std::string k = h[0]; k == "X-VELMARO-Token" || k == "x-velmaro-token")
                    token = h[1];
            // Entries keep the order of the simulator's log, which lets tests use [1] or back()
            // for the release that follows a pairing. Control requests are not in that log.
            out.emplace_back(json::parse(r["body"].get<std::string>())["a"], token);
        }
        return out;
    }

    // The blanks around the code make every successful pairing also check that Pair trims its
    // input.
    Status pairNow() { return app->Pair("  " + code() + " "); }

    std::string base;
    std::shared_ptr<const HttpTransport> http;
    // Members are destroyed in reverse order, so the App and the store are gone before the
    // directory object is.
    TempDir dir;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<Store> store;
    std::shared_ptr<App> app;
};

TEST_F(Pairing, PairsAndOnlyThePublicKeyLeaves) {
    ASSERT_TRUE(pairNow());
    json s = app->State();
    EXPECT_EQ(s["paired"], true);
    EXPECT_EQ(s["device"]["ip"], "10.66.0.5");
    EXPECT_EQ(s["device"]["server"], "vpn1.velmaro-vpn.fr");
    // Pairing hands the configuration to the engine but does not bring the tunnel up.
    EXPECT_EQ(engine->callsSoFar(), std::vector<std::string>{"apply"});

    auto saved = store->LoadSecret();
    ASSERT_TRUE(saved);
    // The two address fields of the reply are stored as one list, joined by a comma and a space.
    EXPECT_EQ(saved->Params.Address, "10.66.0.5/32, fd00:66::5/128");
    EXPECT_EQ(saved->Params.Allowed, "0.0.0.0/0, ::/0");
    EXPECT_FALSE(saved->Token.empty());

    auto reqs = control("requests")["requests"];
    ASSERT_EQ(reqs.size(), 1u);
    const std::string body = reqs[0]["body"];
    EXPECT_EQ(body.find(saved->Params.PrivateKey), std::string::npos);
    // Searching for the first 20 characters as well catches a key that was sent cut short or
    // altered near its end.
    EXPECT_EQ(body.find(saved->Params.PrivateKey.substr(0, 20)), std::string::npos);
    ASSERT_EQ(actions().size(), 1u);
    EXPECT_EQ(actions()[0], (std::pair<std::string, std::string>{"pair", ""}));
}

TEST_F(Pairing, AddressWithoutIPv6HasNoComma) {
    setTunnel("vpn1.velmaro-vpn.fr:51820", "");
    ASSERT_TRUE(pairNow());
    EXPECT_EQ(store->LoadSecret()->Params.Address, "10.66.0.5/32");
}

TEST_F(Pairing, RefusalsBeforeAnyNetworkCall) {
    // Trimming leaves seven characters, one too few, so the refusal comes from the App itself.
    EXPECT_EQ(app->Pair("  ABC1234  ").error().text,
              "Saisissez le code à 8 caractères affiché dans votre espace client.");
    EXPECT_TRUE(actions().empty());
    ASSERT_TRUE(pairNow());
    const size_t before = actions().size();
    // The code is valid and unused, so only the existing pairing can cause this refusal; the
    // unchanged count shows that the code was not spent.
    EXPECT_EQ(app->Pair(code()).error().text, "Cet ordinateur est déjà associé.");
    EXPECT_EQ(actions().size(), before);
}

// A second pairing while the first waits for the service would put two devices on the
// account and keep only one of them here.
TEST_F(Pairing, SecondPairingWhileOneIsUnderWayIsRefusedBeforeAnyRequest) {
    const std::string first = code(), second = code();
    control("fault", {{"action", "pair"}, {"delay_ms", 500}});
    Status a;
    std::thread pairing([&] { a = app->Pair(first); });
    // The pause lets the thread send its request, and must stay well below the 500 ms delay: the
    // second call then arrives about 350 ms before the first one is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto b = app->Pair(second);
    // Joining comes before the assertions because a failing ASSERT returns at once, and destroying
    // a joinable std::thread ends the process. It also makes reading a safe from a data race.
    pairing.join();
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text, "Cet ordinateur est déjà associé.");
    EXPECT_EQ(actions().size(), 1u);
    EXPECT_EQ(engine->callsSoFar(), std::vector<std::string>{"apply"});
    EXPECT_EQ(store->LoadSecret()->Token, inside(app).sec->Token);
}

// A token that no request could carry would leave a device that can never be unpaired.
TEST_F(Pairing, TokenThatCouldEndAHeaderLineIsNotStored) {
    const json reply = {{"ok", true},
                        {"token", "abc\r\nX-Other: 1"},
                        {"name", "PC"},
                        {"profile", "standard"},
                        {"conf", tunnelConf("vpn1.velmaro-vpn.fr:51820", "", "0.0.0.0/0")}};
    // The body given here replaces the simulator's own reply. Everything but the token is
    // acceptable, so the refusal can only come from the line break inside it.
    control("fault", {{"action", "pair"}, {"body", reply.dump()}});
    const auto r = pairNow();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Réponse inattendue du serveur.");
    EXPECT_EQ(actions().size(), 1u); // no "unpair": it could not carry the token either
    EXPECT_TRUE(engine->callsSoFar().empty());
    EXPECT_FALSE(app->State()["paired"]);
    EXPECT_FALSE(std::filesystem::exists(dir.file("device.bin")));
}

TEST_F(Pairing, ServiceRefusalIsReturnedUnchanged) {
    // Eight characters pass the local length check, so this text comes from the service.
    EXPECT_EQ(app->Pair("ZZZZZZZZ").error().text, "Code invalide, expiré ou déjà utilisé.");
    EXPECT_FALSE(app->State()["paired"]);
    EXPECT_TRUE(engine->callsSoFar().empty());
}

TEST_F(Pairing, EndpointOutsideTheServiceDomainIsReleased) {
    setTunnel("vpn.example.org:51820");
    auto r = pairNow();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Configuration reçue invalide : point d'accès invalide");
    auto a = actions();
    // The service has already registered the device when the App rejects the endpoint, so the App
    // must send an unpair or the account would keep a device that nobody uses.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].first, "unpair");
    EXPECT_FALSE(a[1].second.empty()); // with the token just issued
    EXPECT_TRUE(engine->callsSoFar().empty());
    EXPECT_FALSE(store->LoadSecret());
}

TEST_F(Pairing, HelperRefusalIsReleasedAndReturned) {
    engine->applyResult =
        fail("Le service VELMARO VPN ne répond pas. Relancez l'application pour le réparer.");
    auto r = pairNow();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "Le service VELMARO VPN ne répond pas. Relancez l'application pour le réparer.");
    EXPECT_EQ(actions().back().first, "unpair");
    EXPECT_FALSE(app->State()["paired"]);
}

TEST_F(Pairing, FailedSaveReleasesAndRemovesTheConfiguration) {
    makeApp(dir.file("missing/sub")); // a directory that does not exist: the save fails
    auto r = pairNow();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Impossible d'enregistrer la clé de cet appareil.");
    EXPECT_EQ(actions().back().first, "unpair");
    // The save comes after apply, so a failed save has to undo both sides: unpair at the service
    // and remove in the engine.
    EXPECT_EQ(engine->callsSoFar(), (std::vector<std::string>{"apply", "remove"}));
    EXPECT_FALSE(app->State()["paired"]);
}

TEST_F(Pairing, RefreshWritesOnlyNewValidParameters) {
    ASSERT_TRUE(pairNow());
    const auto path = dir.file("device.bin");
    auto stamp = [&] { return std::filesystem::last_write_time(path); };
    // Moving the file time back an hour makes any rewrite visible, even where file times are
    // coarse. The value is then read back, because the file system may round it.
    std::filesystem::last_write_time(path, stamp() - std::chrono::hours(1));
    const auto old = stamp();

    inside(app).refreshParams(); // identical reply
    EXPECT_EQ(stamp(), old);

    setTunnel("vpn.example.org:51820"); // invalid reply
    inside(app).refreshParams();
    EXPECT_EQ(stamp(), old);
    EXPECT_EQ(store->LoadSecret()->Params.Endpoint, "vpn1.velmaro-vpn.fr:51820");

    setTunnel("vpn2.velmaro-vpn.fr:51820");
    inside(app).refreshParams();
    EXPECT_NE(stamp(), old);
    EXPECT_EQ(store->LoadSecret()->Params.Endpoint, "vpn2.velmaro-vpn.fr:51820");
    EXPECT_EQ(app->State()["device"]["server"], "vpn2.velmaro-vpn.fr");
}

TEST_F(Pairing, RemovalFoundByTheRefreshRevokesTheDevice) {
    ASSERT_TRUE(pairNow());
    // Both flags are set by hand as if the tunnel had been in use, so the checks below can see the
    // removal clear them in memory and on disk.
    inside(app).settings.WasConnected = true;
    inside(app).wantUp = true;
    control("revoke");
    inside(app).refreshParams();
    json s = app->State();
    EXPECT_EQ(s["paired"], false);
    EXPECT_EQ(s["notice"],
              "Cet appareil a été supprimé de votre espace client. Associez-le à nouveau avec un "
              "nouveau code.");
    EXPECT_FALSE(inside(app).wantUp);
    EXPECT_EQ(store->LoadSettings().WasConnected, false);
    EXPECT_FALSE(std::filesystem::exists(dir.file("device.bin")));
    // The tunnel is stopped before its configuration is removed.
    EXPECT_EQ(engine->callsSoFar(), (std::vector<std::string>{"apply", "down", "remove"}));
    // Pairing again clears the notice.
    ASSERT_TRUE(pairNow());
    EXPECT_EQ(app->State()["notice"], "");
}

TEST_F(Pairing, UnpairCases) {
    EXPECT_EQ(app->Unpair().error().text, "Cet appareil n'est pas encore associé.");

    ASSERT_TRUE(pairNow());
    control("fault", {{"action", "unpair"}, {"error", "server"}});
    EXPECT_EQ(app->Unpair().error().text, "Erreur côté serveur. Réessayez dans un instant.");
    EXPECT_TRUE(app->State()["paired"]);

    // This succeeds without lifting the fault, so a fault applies to one request. The engine list
    // below holds a single "down", which shows that the refused attempt left the tunnel alone.
    ASSERT_TRUE(app->Unpair());
    EXPECT_FALSE(app->State()["paired"]);
    EXPECT_FALSE(std::filesystem::exists(dir.file("device.bin")));
    EXPECT_EQ(engine->callsSoFar(), (std::vector<std::string>{"apply", "down", "remove"}));
}

TEST_F(Pairing, UnpairAfterRemovalStillUnpairs) {
    ASSERT_TRUE(pairNow());
    control("revoke");
    // The service no longer knows the device, and Unpair takes that as done. No notice appears,
    // since the user asked for the removal.
    ASSERT_TRUE(app->Unpair());
    EXPECT_FALSE(app->State()["paired"]);
    EXPECT_EQ(app->State()["notice"], "");
}

TEST_F(Pairing, UnpairWithTheServiceUnreachableChangesNothing) {
    ASSERT_TRUE(pairNow());
    setEnvVar("VELMARO_API", "http://127.0.0.1:1/api/vpn_app.php");
    // The new App reads the pairing from the same directory, so no second pairing is needed.
    makeApp(dir.str()); // its client now points at a closed port
    EXPECT_EQ(app->Unpair().error().text, kUnreachable);
    EXPECT_TRUE(app->State()["paired"]);
    EXPECT_TRUE(std::filesystem::exists(dir.file("device.bin")));
    EXPECT_TRUE(engine->callsSoFar().size() == 1); // only the pairing's apply
}

} // namespace
} // namespace velmaro::test
