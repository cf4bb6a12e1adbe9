// The account client against the account-service simulator, over real loopback HTTP. The
// same cases run in both editions: each edition's test file provides the simulator (the
// Linux one starts it, the Windows one under Wine is given its address) and includes this.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/client.h"
#include "build_settings.h"
#include "web/http_server.h"

namespace velmaro::test {

// Provided by the edition's file: the simulator's base URL ("http://127.0.0.1:PORT"), or
// empty when there is none (the tests are then skipped).
std::string acquireSimulator();
void releaseSimulator();
// Sets (or, with nullptr, removes) an environment variable as getenv sees it.
void setEnvVar(const char* name, const char* value);
// True where kept-alive connections are pooled for the whole process rather than per
// transport (Wine's WinHTTP pools by host and port across sessions).
bool connectionPoolIsProcessWide();

inline const std::string kPub = std::string(43, 'A') + "=";

class AccountWire : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = acquireSimulator();
        if (base_.empty())
            GTEST_SKIP()
                << "no account-service simulator (VELMARO_SIMULATOR / VELMARO_SIMULATOR_URL)";
        control_ = makeHttpTransport({.timeout = std::chrono::seconds(5)});
        control("reset", {{"all", true}});
        setEnvVar("VELMARO_API", api().c_str());
    }
    void TearDown() override {
        setEnvVar("VELMARO_API", nullptr);
        releaseSimulator();
    }

    [[nodiscard]] std::string api() const { return base_ + "/api/vpn_app.php"; }

    nlohmann::json control(const std::string& route,
                           const nlohmann::json& body = nlohmann::json::object()) {
        auto r = control_->post(
            {base_ + "/control/" + route, {{"Content-Type", "application/json"}}, body.dump()});
        EXPECT_TRUE(r) << route;
        if (!r)
            return {};
        auto j = nlohmann::json::parse(r->body, nullptr, false);
        EXPECT_TRUE(j.is_object() && j.value("ok", false)) << route << ": " << r->body;
        return j;
    }

    nlohmann::json requests() { return control("requests")["requests"]; }
    // The simulator's names of the connections the requests so far came on.
    std::set<std::string> connectionsSeen() {
        std::set<std::string> seen;
        for (const auto& r : requests())
            seen.insert(r["connection"].dump());
        return seen;
    }

    static std::optional<std::string> header(const nlohmann::json& request,
                                             const std::string& name) {
        for (const auto& h : request["headers"]) {
            std::string k = h[0];
            if (k.size() == name.size() &&
                std::equal(k.begin(), k.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return h[1].get<std::string>();
        }
        return std::nullopt;
    }

    // A client carrying `token`, with its own transport and time limit.
    [[nodiscard]] Client
    clientWith(const std::string& token,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        Client c;
        c.Base = api();
        c.Token = token;
        c.HTTP = makeHttpTransport({.timeout = limit});
        return c;
    }

    // Pairs a new device through the real client and returns its token.
    std::string pairDevice() {
        const std::string code = control("code")["code"];
        pairResp p;
        auto r = newClient("")->call("pair", {{"code", code}, {"pub", kPub}}, &p);
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
        return p.Token;
    }

    void fault(nlohmann::json f) { control("fault", f); }

    // "http://127.0.0.1:PORT" where nothing listens any more: a connection there is refused.
    static std::string closedLoopbackUrl() {
        auto s = HttpServer::listen("127.0.0.1", 0, {});
        EXPECT_TRUE(s);
        return s ? "http://127.0.0.1:" + std::to_string((*s)->port()) : std::string();
    }

    std::string base_;
    std::shared_ptr<const HttpTransport> control_;
};

TEST_F(AccountWire, NewClientUsesTheOverrideVerbatim) {
    EXPECT_EQ(newClient("")->Base, api());
    setEnvVar("VELMARO_API", "");
    EXPECT_EQ(newClient("t")->Base,
              std::string("https://") + build::kAccountHost + "/api/vpn_app.php");
    setEnvVar("VELMARO_API", (base_ + "/elsewhere?x=1").c_str());
    auto c = newClient("");
    EXPECT_EQ(c->Base, base_ + "/elsewhere?x=1");
    const auto r = c->call("status");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().isApiCode("unauthorized"));     // no token
    EXPECT_EQ(requests()[0]["target"], "/elsewhere?x=1"); // no path added
}

TEST_F(AccountWire, PairingRequestOnTheWire) {
    const std::string code = control("code")["code"];
    pairResp p;
    p.Token = "stale";
    ASSERT_TRUE(newClient("")->call("pair", {{"code", code}, {"pub", kPub}}, &p));
    EXPECT_EQ(p.Token.size(), 48u);
    EXPECT_FALSE(p.Name.empty());
    EXPECT_EQ(p.Profile, "standard");
    EXPECT_EQ(p.Conf.Endpoint, "127.0.0.1:51820");
    EXPECT_EQ(p.Conf.Keepalive, 25);
    EXPECT_EQ(p.Conf.ServerPub.size(), 44u);

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& req = reqs[0];
    const std::string body = req["body"];
    EXPECT_EQ(body, R"({"a":"pair","code":")" + code + R"(","pub":")" + kPub + R"(","v":"1.0.8"})");
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["target"], "/api/vpn_app.php");
    EXPECT_EQ(header(req, "Content-Type"), "application/json");
    EXPECT_EQ(header(req, "User-Agent"), userAgent());
    EXPECT_EQ(header(req, "Content-Length"), std::to_string(body.size())); // not chunked
    EXPECT_FALSE(header(req, "Transfer-Encoding"));
    EXPECT_FALSE(header(req, "X-VELMARO-Token"));
    size_t agents = 0;
    for (const auto& h : req["headers"])
        agents += h[0] == "User-Agent";
    EXPECT_EQ(agents, 1u);
}

TEST_F(AccountWire, DeviceCallsCarryTheTokenAndFillTheStatus) {
    const std::string token = pairDevice();
    control("reset");
    APIStatus s;
    ASSERT_TRUE(newClient(token)->call("status", {}, &s));
    EXPECT_EQ(s.Device.Profile, "standard");
    EXPECT_EQ(s.Device.ProfileLabel, "Standard");
    EXPECT_TRUE(s.Service.Active);
    ASSERT_TRUE(s.Profiles);
    ASSERT_EQ(s.Profiles->size(), 3u);
    EXPECT_EQ((*s.Profiles)[1].Label, "Publicités et traqueurs");
    EXPECT_EQ((*s.Profiles)[2].Label, "Strict");
    EXPECT_EQ(s.App.Latest, "1.0.8");

    ASSERT_TRUE(newClient(token)->call("profile", {{"profile", "strict"}}));
    ASSERT_TRUE(newClient(token)->call("status", {}, &s));
    EXPECT_EQ(s.Device.ProfileLabel, "Strict");
    const auto bad = newClient(token)->call("profile", {{"profile", ""}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "Erreur de communication avec VELMARO.");

    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0]["body"], R"({"a":"status","v":"1.0.8"})");
    EXPECT_EQ(header(reqs[0], "X-VELMARO-Token"), token);
    EXPECT_EQ(reqs[1]["body"], R"({"a":"profile","profile":"strict","v":"1.0.8"})");
}

TEST_F(AccountWire, EveryErrorCodeMapsThroughTheClient) {
    const std::string token = pairDevice();
    const auto client = newClient(token);
    for (const std::string code :
         {"rate", "limit", "no_ip", "server", "bad_key", "bad_code", "dedicated", "unavailable",
          "unauthorized", "not_connected", "service_inactive", "", "teapot"}) {
        fault({{"action", "rotate"}, {"error", code}});
        const auto r = client->call("rotate");
        ASSERT_FALSE(r) << code;
        EXPECT_EQ(r.error().text, apiErrorText(code)) << code;
        ASSERT_TRUE(r.error().api) << code;
        EXPECT_EQ(r.error().api->code, code);
    }
    fault({{"action", "rotate"}, {"error", "rate"}, {"http", 429}});
    const auto r = client->call("rotate");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().api->http, 429); // recorded
    EXPECT_TRUE(client->call("rotate")); // the fault was for one call only
}

TEST_F(AccountWire, ServiceRefusalsOfThePairingFlow) {
    const auto client = newClient("");
    auto pairWith = [&](const std::string& code, const std::string& pub) {
        return client->call("pair", {{"code", code}, {"pub", pub}});
    };
    const std::string code = control("code")["code"];
    EXPECT_TRUE(pairWith(code, "not a key").error().isApiCode("bad_key"));
    ASSERT_TRUE(pairWith(code, kPub));
    EXPECT_TRUE(pairWith(code, kPub).error().isApiCode("bad_code")); // single use
    const std::string expired = control("code", {{"ttl_s", 0}})["code"];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(pairWith(expired, kPub).error().isApiCode("bad_code"));

    control("service", {{"max_devices", 1}});
    EXPECT_TRUE(pairWith(control("code")["code"], kPub).error().isApiCode("limit"));

    for (int i = 0; i < 3; ++i) // five bad codes within a minute, counting the two above
        EXPECT_TRUE(pairWith("ZZZZZZZZ", kPub).error().isApiCode("bad_code"));
    EXPECT_TRUE(pairWith(control("code")["code"], kPub).error().isApiCode("rate"));
}

TEST_F(AccountWire, RevokedDeviceIsUnauthorized) {
    const std::string token = pairDevice();
    const auto client = newClient(token);
    configResp c;
    ASSERT_TRUE(client->call("config", {}, &c));
    EXPECT_EQ(c.Conf.DNS, "10.66.0.1");
    control("revoke", {{"token", token}});
    const auto r = client->call("config", {}, &c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Cet appareil a été supprimé de votre espace client.");
    EXPECT_TRUE(r.error().wrap("config").isApiCode("unauthorized"));

    const std::string other = pairDevice();
    ASSERT_TRUE(newClient(other)->call("unpair"));
    EXPECT_TRUE(newClient(other)->call("status").error().isApiCode("unauthorized"));
}

TEST_F(AccountWire, RotationChangesTheExitAddressSomeTimeLater) {
    const std::string token = pairDevice();
    control("service", {{"rotate_delay_ms", 300}});
    const auto client = newClient(token);
    ipResp before, during, after;
    ASSERT_TRUE(newExitAddressClient(*client)->call("ip", {}, &before));
    EXPECT_FALSE(before.IP.empty());
    ASSERT_TRUE(client->call("rotate"));
    APIStatus s;
    ASSERT_TRUE(client->call("status", {}, &s));
    EXPECT_TRUE(s.State.Rotating);
    ASSERT_TRUE(newExitAddressClient(*client)->call("ip", {}, &during));
    EXPECT_EQ(during.IP, before.IP);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(newExitAddressClient(*client)->call("ip", {}, &after));
    EXPECT_NE(after.IP, before.IP);
    ASSERT_TRUE(client->call("status", {}, &s));
    EXPECT_FALSE(s.State.Rotating);

    control("device", {{"token", token}, {"dedicated", true}});
    EXPECT_TRUE(client->call("rotate").error().isApiCode("dedicated"));
    control("device", {{"token", token}, {"dedicated", false}, {"connected", false}});
    EXPECT_TRUE(client->call("rotate").error().isApiCode("not_connected"));
}

TEST_F(AccountWire, HandsOutTheConfiguredTunnel) {
    const nlohmann::json tunnel = {{"server_pub", std::string(42, 'B') + "E="},
                                   {"psk", std::string(42, 'C') + "A="},
                                   {"endpoint", "10.77.0.1:51820"},
                                   {"address", "10.77.0.2/32"},
                                   {"address6", ""},
                                   {"allowed", "10.77.0.0/24"},
                                   {"dns", "10.77.0.1"},
                                   {"keepalive", 0}};
    control("tunnel", tunnel);
    const auto client = newClient(pairDevice());
    configResp c;
    ASSERT_TRUE(client->call("config", {}, &c));
    EXPECT_EQ(c.Conf.ServerPub, tunnel["server_pub"]);
    EXPECT_EQ(c.Conf.PSK, tunnel["psk"]);
    EXPECT_EQ(c.Conf.Endpoint, "10.77.0.1:51820");
    EXPECT_EQ(c.Conf.Address, "10.77.0.2/32");
    EXPECT_EQ(c.Conf.Address6, "");
    EXPECT_EQ(c.Conf.Allowed, "10.77.0.0/24");
    EXPECT_EQ(c.Conf.DNS, "10.77.0.1");
    EXPECT_EQ(c.Conf.Keepalive, 0);
    control("service", {{"active", false}});
    EXPECT_TRUE(client->call("config", {}, &c).error().isApiCode("service_inactive"));
}

TEST_F(AccountWire, UnreachableServiceGivesTheConnectionMessage) {
    Client c = clientWith("");
    c.Base = closedLoopbackUrl() + "/api/vpn_app.php";
    const auto r = c.call("status");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Impossible de joindre VELMARO. Vérifiez votre connexion.");
    EXPECT_FALSE(r.error().api);
}

TEST_F(AccountWire, SlowReplyHitsTheTimeLimit) {
    fault({{"action", "status"}, {"delay_ms", 1500}});
    const Client c = clientWith("", std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const auto r = c.call("status");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Impossible de joindre VELMARO. Vérifiez votre connexion.");
    EXPECT_LT(took, std::chrono::milliseconds(1200));
    // A delay inside the limit is just slow.
    fault({{"action", "status"}, {"delay_ms", 100}});
    EXPECT_TRUE(
        clientWith("", std::chrono::seconds(3)).call("status").error().isApiCode("unauthorized"));
}

// The product's own limits, 12 s for the account calls and 4 s for the exit-address query:
// each reply comes 2 s after its limit, so a longer limit sees it and a shorter one fails
// too early. Both run at once to keep the wait to one limit.
TEST_F(AccountWire, ProductLimitsOfTheTwoClients) {
    using namespace std::chrono;
    constexpr milliseconds kAccountLimit = 12s, kExitLimit = 4s, kLateBy = 2s;
    fault({{"action", "status"}, {"delay_ms", (kAccountLimit + kLateBy).count()}});
    fault({{"action", "ip"}, {"delay_ms", (kExitLimit + kLateBy).count()}});
    const auto client = newClient("");
    auto timed = [](const std::function<Status()>& call) {
        const auto start = steady_clock::now();
        Status r = call();
        return std::pair{r, duration_cast<milliseconds>(steady_clock::now() - start)};
    };
    std::pair<Status, milliseconds> exit;
    std::thread exitCall(
        [&] { exit = timed([&] { return newExitAddressClient(*client)->call("ip"); }); });
    const auto [status, took] = timed([&] { return client->call("status"); });
    exitCall.join();
    struct Case {
        const char* name;
        const Status& result;
        milliseconds took, limit;
    };
    for (const auto& c : {Case{"status", status, took, kAccountLimit},
                          Case{"ip", exit.first, exit.second, kExitLimit}}) {
        ASSERT_FALSE(c.result) << c.name << " got the late reply";
        EXPECT_EQ(c.result.error().text, kUnreachableText) << c.name;
        EXPECT_GE(c.took, c.limit - 500ms) << c.name;
        EXPECT_LT(c.took, c.limit + 1500ms) << c.name;
    }
}

// Both editions take the proxy of ALL_PROXY, skip it for the hosts of NO_PROXY, and never use
// one for the exit-address query. A proxy on a closed port tells the ways apart.
TEST_F(AccountWire, ProxyOfTheEnvironmentExceptForTheExitAddress) {
    const std::string token = pairDevice();
    const std::string proxy = closedLoopbackUrl();
    for (const bool bypassed : {false, true}) {
        setEnvVar("ALL_PROXY", proxy.c_str());
        setEnvVar("NO_PROXY", bypassed ? "127.0.0.1" : nullptr);
        const Client c = clientWith(token); // a new transport: the variables as they are now
        const auto viaProxy = c.call("status");
        const auto direct = newExitAddressClient(c)->call("ip");
        setEnvVar("ALL_PROXY", nullptr);
        setEnvVar("NO_PROXY", nullptr);
        EXPECT_EQ(viaProxy.has_value(), bypassed)
            << (viaProxy ? "" : viaProxy.error().text) << (bypassed ? " (bypassed)" : "");
        EXPECT_TRUE(direct) << (direct ? "" : direct.error().text);
    }
}

TEST_F(AccountWire, RepliesThatAreNotTheProtocol) {
    const std::string token = pairDevice();
    const auto client = newClient(token);
    struct Case {
        nlohmann::json fault;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{{"body_size", 1048577}}, false},
        {{{"body_size", 1048576}}, true},
        {{{"body", "<html><body>502 Bad Gateway</body></html>"}, {"http", 502}}, false},
        {{{"body", ""}}, false},
        {{{"body", "[]"}}, false},
        {{{"body", R"({"ok":"true"})"}}, false},
        {{{"body", R"({"ok":false,"error":7})"}}, false},
        {{{"http", 500}}, true}, // a true "ok" with status 500 is a success
    };
    for (auto c : cases) {
        c.fault["action"] = "rotate";
        fault(c.fault);
        const auto r = client->call("rotate");
        EXPECT_EQ(r.has_value(), c.ok) << c.fault.dump();
        if (!r && !c.ok) {
            EXPECT_EQ(r.error().text, "Réponse inattendue du serveur.") << c.fault.dump();
        }
    }
    fault({{"action", "config"}, {"body", R"({"ok":true,"conf":{"endpoint":51820}})"}});
    configResp conf;
    const auto r = client->call("config", {}, &conf);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("conf.endpoint"), std::string::npos) << r.error().text;
}

TEST_F(AccountWire, KeptAliveConnectionIsReusedButNotByTheExitAddressClient) {
    const std::string token = pairDevice();
    const auto client = newClient(token);
    control("reset");
    ASSERT_TRUE(client->call("status"));
    ASSERT_TRUE(client->call("status"));
    ASSERT_TRUE(newClient(token)->call("status")); // the transport is shared between clients
    const auto exit = newExitAddressClient(*client);
    ASSERT_TRUE(exit->call("ip"));
    ASSERT_TRUE(exit->call("ip"));
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0]["connection"], reqs[1]["connection"]);
    EXPECT_EQ(reqs[1]["connection"], reqs[2]["connection"]);
    if (!connectionPoolIsProcessWide()) {
        EXPECT_NE(reqs[3]["connection"], reqs[2]["connection"]);
    }
    EXPECT_NE(reqs[4]["connection"], reqs[3]["connection"]);
}

// The loops and the web actions call from many threads at once: every call must succeed and
// kept-alive connections must still be reused (run under ASan in the sanitizer build).
TEST_F(AccountWire, ConcurrentCallsOnOneClient) {
    const auto client = newClient(pairDevice());
    control("reset");
    constexpr int kThreads = 16, kCalls = 12;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                APIStatus s;
                if (client->call("status", {}, &s) && s.Profiles && s.Profiles->size() == 3)
                    ++ok;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), kThreads * kCalls);
    EXPECT_LT(connectionsSeen().size(), static_cast<size_t>(kThreads * kCalls));
}

} // namespace velmaro::test
