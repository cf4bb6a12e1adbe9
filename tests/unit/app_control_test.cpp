// Tunnel control racing the end of a pairing: each operation re-reads the state after its
// slow calls, so a device unpaired meanwhile never keeps a tunnel, a wish to reconnect or
// a notice that belongs to another ending.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/app.h"
#include "app_test_access.h"
#include "fake_account.h"
#include "fake_engine.h"
#include "test_util.h"

namespace velmaro {
namespace {

using json = nlohmann::json;

const json kOk = {{"ok", true}};
const json kUnauthorized = {{"ok", false}, {"error", "unauthorized"}};

class Control : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_shared<test::FakeEngine>();
        account = std::make_shared<test::FakeAccount>();
        store = std::make_shared<Store>(dir.str());
        app = std::make_shared<App>(engine, store, platformHooks{});
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        Secret s;
        s.Token = "tok";
        s.Params.Address = "10.66.0.2/32";
        ASSERT_TRUE(store->SaveSecret(s));
        inside(app).sec = s;
        inside(app).api = test::clientOf(account);
        account->answer("unpair", kOk); // "config" has no answer: the refresh keeps the old
    }

    // The end state every race below must reach: unpaired, nothing wanted, nothing saved.
    void expectUnpairedAndDown() {
        const json s = app->State();
        EXPECT_EQ(s["paired"], false);
        EXPECT_EQ(s["notice"], "");
        EXPECT_FALSE(inside(app).wantUp);
        EXPECT_FALSE(store->LoadSettings().WasConnected);
        const auto cmds = engine->commandsSoFar();
        const auto up = std::find(cmds.begin(), cmds.end(), "up");
        ASSERT_NE(up, cmds.end());
        EXPECT_NE(std::find(up, cmds.end(), "down"), cmds.end())
            << "no \"down\" after the tunnel came up";
    }

    test::TempDir dir;
    std::shared_ptr<test::FakeEngine> engine;
    std::shared_ptr<test::FakeAccount> account;
    std::shared_ptr<Store> store;
    std::shared_ptr<App> app;
};

// The unpairing either completes while "up" is answered, or is half-way (tunnel taken down,
// configuration not yet removed) when "up" returns; both for a user's Connect and for the
// statistics loop's automatic reconnection.
TEST_F(Control, UnpairingWhileTheTunnelComesUpTakesItDownAgain) {
    struct Case {
        const char* name;
        bool automatic;
        bool halfWay;
    };
    const std::vector<Case> cases = {
        {"connect, unpairing done", false, false},
        {"connect, unpairing half-way", false, true},
        {"reconnect, unpairing done", true, false},
        {"reconnect, unpairing half-way", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::thread unpairer;
        std::promise<void> inRemove, upReturned;
        auto upReturnedDone = upReturned.get_future().share();
        if (c.halfWay) {
            engine->beforeRemove = [&] {
                inRemove.set_value();
                upReturnedDone.wait();
            };
            engine->beforeUp = [&] {
                unpairer = std::thread([&] { EXPECT_TRUE(app->Unpair()); });
                inRemove.get_future().wait();
            };
        } else {
            engine->beforeUp = [&] { EXPECT_TRUE(app->Unpair()); };
        }
        if (c.automatic) {
            inside(app).wantUp = true;
            inside(app).reconnect();
            EXPECT_EQ(inside(app).phaseErr, kNotPaired);
        } else {
            auto r = app->Connect();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, kNotPaired);
        }
        upReturned.set_value();
        if (unpairer.joinable())
            unpairer.join();
        expectUnpairedAndDown();
    }
}

// A Connect's parameter refresh finds the device gone because the user's own Unpair removed
// it: that ending is explicit, so no revocation notice, whichever side finishes first.
TEST_F(Control, ExplicitUnpairingRacingAConnectLeavesNoNotice) {
    for (const bool unpairLandsFirst : {true, false}) {
        SCOPED_TRACE(unpairLandsFirst ? "unpair answered first" : "removal found first");
        SetUp();
        Status connected, unpaired;
        if (unpairLandsFirst) {
            account->hold("config");
            std::thread connecting([&] { connected = app->Connect(); });
            account->awaitCount("config", 1);
            unpaired = app->Unpair();
            account->answer("config", kUnauthorized);
            account->release();
            connecting.join();
        } else {
            account->hold("unpair");
            account->answer("config", kUnauthorized);
            std::thread unpairing([&] { unpaired = app->Unpair(); });
            account->awaitCount("unpair", 1);
            connected = app->Connect();
            account->release();
            unpairing.join();
        }
        EXPECT_TRUE(unpaired);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().text, kNotPaired);
        const json s = app->State();
        EXPECT_EQ(s["paired"], false);
        EXPECT_EQ(s["notice"], "");
        EXPECT_FALSE(std::filesystem::exists(dir.file("device.bin")));
    }
}

// The user unpairs while a Connect's parameter refresh waits for the service, whose answer
// then brings new parameters: the device file the unpairing deleted stays deleted, so the
// next start shows the pairing view without the revocation notice.
TEST_F(Control, UnpairingDuringTheParameterRefreshLeavesNoDeviceFile) {
    Secret s = *inside(app).sec;
    s.Params.PrivateKey = std::string(43, 'A') + "=";
    inside(app).sec = s;
    ASSERT_TRUE(store->SaveSecret(s));
    const std::string key = std::string(42, 'E') + "Q=";
    account->answer("config", {{"ok", true},
                               {"conf",
                                {{"server_pub", key},
                                 {"psk", key},
                                 {"endpoint", "vpn2.velmaro-vpn.fr:51820"},
                                 {"address", "10.66.0.9/32"},
                                 {"address6", ""},
                                 {"allowed", "0.0.0.0/0"},
                                 {"dns", "10.66.0.1"},
                                 {"keepalive", 25}}}});
    account->hold("config");
    Status connected;
    std::thread connecting([&] { connected = app->Connect(); });
    account->awaitCount("config", 1);
    ASSERT_TRUE(app->Unpair());
    ASSERT_FALSE(std::filesystem::exists(dir.file("device.bin")));
    account->release();
    connecting.join();
    EXPECT_FALSE(connected);
    EXPECT_FALSE(std::filesystem::exists(dir.file("device.bin"))) << "written back";
    EXPECT_FALSE(store->LoadSecret());
}

// The tunnel died under the leak block, so the App shows it off (and may be reconnecting):
// Disconnect still sends "down", which lifts the block, and the snapshot follows at once.
TEST_F(Control, DisconnectWhileBlockedAndOffSendsDown) {
    struct Case {
        const char* name;
        bool paired, wantUp;
        Status down;
        bool blockedAfter;
    };
    const std::vector<Case> cases = {
        {"paired, reconnecting", true, true, {}, false},
        {"paired, given up", true, false, {}, false},
        {"unpaired: a block the forgetting could not lift", false, false, {}, false},
        {"the helper refuses", true, true, fail("Le service VELMARO VPN ne répond pas."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.paired)
            inside(app).sec.reset();
        inside(app).wantUp = c.wantUp;
        inside(app).es.Blocked = true;
        engine->downResult = c.down;
        if (c.paired) {
            ASSERT_EQ(app->State()["tunnel"]["state"], "off");
        }
        ASSERT_EQ(app->State()["blocked"], true);

        EXPECT_EQ(app->Disconnect().has_value(), c.down.has_value());
        EXPECT_EQ(engine->commandsSoFar(), std::vector<std::string>{"down"});
        EXPECT_FALSE(inside(app).wantUp) << "no reconnection after the user's disconnect";
        const json s = app->State();
        EXPECT_EQ(s["blocked"], c.blockedAfter);
        EXPECT_EQ(s.contains("block_notice"), c.blockedAfter);
        if (c.paired) {
            EXPECT_EQ(s["tunnel"]["state"], "off");
            EXPECT_EQ(s["tunnel"]["error"], c.down ? "" : c.down.error().text);
        }
    }
}

// Whether the user unpairs or the service removed the device, "down" goes before "remove",
// so that the block goes with the device.
TEST_F(Control, ForgettingTheDeviceSendsDownBeforeRemoveAndLiftsTheBlock) {
    struct Case {
        const char* name;
        bool explicitUnpair;
        bool helperAnswers;
    };
    const std::vector<Case> cases = {
        {"unpair", true, true},
        {"removal found by the status", false, true},
        {"unpair, helper unreachable", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        inside(app).es.Blocked = true;
        if (!c.helperAnswers)
            engine->downResult = engine->removeResult =
                fail("Le service VELMARO VPN ne répond pas.");
        if (c.explicitUnpair)
            EXPECT_EQ(app->Unpair().has_value(), c.helperAnswers);
        else
            inside(app).revoked("tok");
        EXPECT_EQ(engine->commandsSoFar(), (std::vector<std::string>{"down", "remove"}));
        const json s = app->State();
        EXPECT_EQ(s["paired"], false);
        // A block the helper could not lift stays in view, with its way out (Disconnect).
        EXPECT_EQ(s["blocked"], !c.helperAnswers);
    }
}

// A removal found for one device never ends another that was paired since.
TEST_F(Control, RemovalOnlyForgetsTheDeviceItWasFoundFor) {
    inside(app).revoked("an older device");
    EXPECT_EQ(app->State()["paired"], true);
    EXPECT_EQ(app->State()["notice"], "");
    EXPECT_TRUE(engine->commandsSoFar().empty());
    EXPECT_TRUE(std::filesystem::exists(dir.file("device.bin")));

    inside(app).revoked("tok");
    EXPECT_EQ(app->State()["paired"], false);
    EXPECT_EQ(app->State()["notice"], "Cet appareil a été supprimé de votre espace client. "
                                      "Associez-le à nouveau avec un nouveau code.");
}

// "Rester connecté" reaches a running tunnel at once, and only a running one.
TEST_F(Control, StayConnectedReachesARunningTunnelAtOnce) {
    struct Case {
        bool running;
        bool stay;
        std::vector<std::string> sent;
    } cases[] = {
        {true, true, {"persist on"}},
        {true, false, {"persist off"}},
        {false, true, {}},
    };
    for (auto& c : cases) {
        const size_t before = engine->commandsSoFar().size();
        inside(app).settings.StayConnected = !c.stay;
        inside(app).wantUp = c.running;
        EXPECT_TRUE(app->SetSettings({{"stay_connected", c.stay}}));
        const auto cmds = engine->commandsSoFar();
        EXPECT_EQ(std::vector<std::string>(cmds.begin() + before, cmds.end()), c.sent)
            << c.running << c.stay;
        EXPECT_EQ(store->LoadSettings().StayConnected, c.stay);
    }
    const size_t before = engine->commandsSoFar().size();
    EXPECT_TRUE(app->SetSettings({{"stay_connected", true}}));
    EXPECT_EQ(engine->commandsSoFar().size(), before) << "unchanged: nothing to tell";

    engine->persistResult = fail(std::string("Le tunnel est utilisé par une autre session."));
    inside(app).wantUp = true;
    auto r = app->SetSettings({{"stay_connected", false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Le tunnel est utilisé par une autre session.");
    EXPECT_FALSE(store->LoadSettings().StayConnected) << "the setting is kept for the next up";
}

// The helper cannot stop the tunnel as the device is forgotten (by the user or by the
// service): the unpairing says so, the device is forgotten all the same, and the tunnel's
// removal is owed in the saved settings. The next interface started, unpaired, retries as soon
// as the helper answers, every 15 s, until both "down" and "remove" succeed.
TEST_F(Control, ATunnelTheHelperCouldNotStopIsRemovedLaterEvenAfterARestart) {
    for (const bool explicitUnpair : {true, false}) {
        SCOPED_TRACE(explicitUnpair ? "unpair" : "removal on the service side");
        SetUp();
        const Status unreachable = fail("Le service VELMARO VPN ne répond pas.");
        engine->downResult = engine->removeResult = unreachable;
        if (explicitUnpair) {
            const Status r = app->Unpair();
            ASSERT_FALSE(r) << "no success while the tunnel stays up";
            EXPECT_EQ(r.error().text, unreachable.error().text);
        } else {
            inside(app).revoked("tok");
        }
        EXPECT_EQ(app->State()["paired"], false);
        EXPECT_FALSE(std::filesystem::exists(dir.file("device.bin")));
        EXPECT_TRUE(store->LoadSettings().TunnelToRemove);
        EXPECT_TRUE(app->mayHoldTunnel()) << "the quit brings it down too";

        // A restart: a new App on the same files, the helper's tunnel still up.
        engine = std::make_shared<test::FakeEngine>();
        app = newApp(engine, store, platformHooks{});
        TestClock clk;
        clk.drive(inside(app));
        engine->downResult = unreachable;
        engine->setStats(EngineStats{.Up = true, .LastHandshake = unixSeconds(clk.wall)});
        inside(app).statsTick();
        inside(app).tasks.joinAll();
        EXPECT_EQ(engine->commandsSoFar(), (std::vector<std::string>{"down", "remove"}));
        EXPECT_TRUE(store->LoadSettings().TunnelToRemove) << "failed again: still owed";
        engine->downResult = {};
        clk.pass(std::chrono::seconds(15));
        inside(app).statsTick();
        inside(app).tasks.joinAll();
        EXPECT_EQ(engine->commandsSoFar().size(), 2u) << "15 s are not more than 15 s";
        clk.pass(std::chrono::milliseconds(1));
        inside(app).statsTick();
        inside(app).tasks.joinAll();
        EXPECT_EQ(engine->commandsSoFar(),
                  (std::vector<std::string>{"down", "remove", "down", "remove"}));
        EXPECT_FALSE(store->LoadSettings().TunnelToRemove) << "removed at last";
        EXPECT_FALSE(app->mayHoldTunnel());
        clk.pass(std::chrono::seconds(60));
        inside(app).statsTick();
        inside(app).tasks.joinAll();
        EXPECT_EQ(engine->commandsSoFar().size(), 4u) << "nothing owed any more";
    }
}

} // namespace
} // namespace velmaro
