// The background loops' rules, driven one round at a time on a fixed clock, and their start
// and end on real threads against a recording engine and an account service in memory.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "app/app.h"
#include "app_test_access.h"
#include "fake_account.h"
#include "fake_engine.h"
#include "test_util.h"

namespace velmaro {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

const Stamp kNow = Stamp{} + std::chrono::seconds(1'800'000'000);

json statusReply(bool rotating, bool active = true) {
    return {{"ok", true},
            {"device", {{"name", "PC"}, {"profile", "std"}, {"profile_label", "Standard"}}},
            {"state", {{"rotating", rotating}}},
            {"service", {{"active", active}, {"label", "Premium"}}},
            {"stats", {{"visited_24h", 12}, {"blocked_24h", 3}}}};
}

class Loops : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
        clk.drive(inside(app));
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        inside(app).exitAddressClient = [this](const Client&) { return test::clientOf(account); };
    }

    // A new App on a new engine, as SetUp makes.
    void fresh() {
        engine = std::make_shared<test::FakeEngine>();
        SetUp();
    }

    void pair() {
        Secret s;
        s.Token = "tok";
        s.Params.Address = "10.66.0.2/32";
        inside(app).sec = s;
        inside(app).api = test::clientOf(account);
    }
    // The tunnel up with a handshake `age` seconds ago, as the statistics loop stored it.
    void carrying(int64_t age = 5) {
        inside(app).es.Up = true;
        inside(app).es.LastHandshake = unixSeconds(clk.wall) - age;
    }
    std::vector<std::string> commandsAfterTasks() {
        inside(app).tasks.joinAll();
        return engine->commandsSoFar();
    }

    TestClock clk;
    Moment& m = clk.mono;
    test::TempDir dir;
    std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
    std::shared_ptr<test::FakeAccount> account = std::make_shared<test::FakeAccount>();
    std::shared_ptr<App> app;
};

TEST_F(Loops, StatusPeriodFollowsWhatIsHappening) {
    struct Case {
        const char* name;
        bool up, starting;
        std::string phase;
        bool heldRotating;
        std::optional<milliseconds> sinceRotAt;
        milliseconds want;
    };
    const std::vector<Case> cases = {
        {"idle", false, false, "", false, {}, 20s},
        {"tunnel up", true, false, "", false, {}, 2500ms},
        {"tunnel starting", false, true, "", false, {}, 2500ms},
        {"connecting", false, false, "connecting", false, {}, 2500ms},
        {"held status rotating", false, false, "", true, {}, 1s},
        {"change 9.999 s ago", false, false, "", false, 9999ms, 1s},
        {"change exactly 10 s ago, tunnel down", false, false, "", false, 10s, 20s},
        {"change 12 s ago, tunnel up", true, false, "", false, 12s, 1s},
        {"change 14.999 s ago, tunnel up", true, false, "", false, 14999ms, 1s},
        {"change exactly 15 s ago, tunnel up", true, false, "", false, 15s, 2500ms},
    };
    for (const auto& c : cases) {
        inside(app).es = EngineStats{.Up = c.up, .Starting = c.starting};
        inside(app).phase = c.phase;
        inside(app).status.reset();
        if (c.heldRotating) {
            inside(app).status = APIStatus{};
            inside(app).status->State.Rotating = true;
        }
        inside(app).rotAt = c.sinceRotAt ? m - *c.sinceRotAt : Moment{};
        EXPECT_EQ(inside(app).statusPeriod(), c.want) << c.name;
    }
}

TEST_F(Loops, ExitAddressPeriodIsFastUntilTheAddressIsKnown) {
    struct Case {
        const char* name;
        std::string liveIP;
        bool rotPending;
        std::optional<milliseconds> sinceUp;
        milliseconds want;
    };
    const std::vector<Case> cases = {
        {"no address yet", "", false, {}, 700ms},
        {"change pending", "203.0.113.7", true, {}, 700ms},
        {"up 7.999 s ago", "203.0.113.7", false, 7999ms, 700ms},
        {"up exactly 8 s ago", "203.0.113.7", false, 8s, 5s},
        {"settled", "203.0.113.7", false, {}, 5s},
    };
    pair();
    account->answer("ip", {{"ok", true}, {"ip", "203.0.113.7"}, {"ip6", ""}});
    for (const auto& c : cases) {
        carrying();
        inside(app).liveIP = c.liveIP;
        inside(app).rotPend = c.rotPending ? m : Moment{};
        inside(app).rotFrom = "203.0.113.7";
        inside(app).upSince = c.sinceUp ? m - *c.sinceUp : Moment{};
        EXPECT_EQ(inside(app).ipRound(), c.want) << c.name;
    }
}

TEST_F(Loops, PendingAddressChangeEndsOnANewAddressOrAfterTwentyFiveSeconds) {
    struct Case {
        const char* name;
        std::string replyIP;
        milliseconds sinceRequest;
        bool stillPending;
    };
    const std::vector<Case> cases = {
        {"same address 3 s later", "198.51.100.1", 3s, true},
        {"new address 3 s later", "198.51.100.2", 3s, false},
        {"same address exactly 25 s later", "198.51.100.1", 25s, true},
        {"same address 25.001 s later", "198.51.100.1", 25001ms, false},
    };
    pair();
    for (const auto& c : cases) {
        carrying();
        account->answer("ip", {{"ok", true}, {"ip", c.replyIP}, {"ip6", "2001:db8::9"}});
        inside(app).liveIP = "198.51.100.1";
        inside(app).rotFrom = "198.51.100.1";
        inside(app).rotPend = m - c.sinceRequest;
        inside(app).ipRound();
        EXPECT_EQ(isSet(inside(app).rotPend), c.stillPending) << c.name;
        EXPECT_EQ(inside(app).liveIP, c.replyIP) << c.name;
        EXPECT_EQ(inside(app).liveIP6, "2001:db8::9") << c.name;
        EXPECT_EQ(inside(app).liveAt, m) << c.name;
    }
}

TEST_F(Loops, ExitAddressKeptOnFailureAndClearedWhenTheTunnelCarriesNothing) {
    pair();
    carrying();
    inside(app).liveIP = "198.51.100.1";
    inside(app).liveIP6 = "2001:db8::1";
    inside(app).rotPend = m;

    account->answer("ip", {{"ok", true}, {"ip", ""}, {"ip6", "2001:db8::2"}});
    inside(app).ipRound();
    EXPECT_EQ(inside(app).liveIP, "198.51.100.1") << "an empty address changes nothing";
    EXPECT_EQ(inside(app).liveIP6, "2001:db8::1");
    account->unreachable("ip");
    inside(app).ipRound();
    EXPECT_EQ(inside(app).liveIP, "198.51.100.1") << "a failure changes nothing";
    EXPECT_TRUE(isSet(inside(app).rotPend));

    // Up but no handshake for 190 s: not carrying traffic, so no request and nothing kept.
    carrying(190);
    const size_t asked = account->count("ip");
    inside(app).ipRound();
    EXPECT_EQ(account->count("ip"), asked);
    EXPECT_EQ(inside(app).liveIP, "");
    EXPECT_EQ(inside(app).liveIP6, "");
    EXPECT_FALSE(isSet(inside(app).rotPend));
}

TEST_F(Loops, RatesFromCounterDifferences) {
    struct Tick {
        const char* name;
        milliseconds after; // since the previous tick
        Result<EngineStats> stats;
        double rx, tx;
        bool upSinceSet;
    };
    const EngineStats up{.Up = true};
    auto counters = [&](uint64_t rx, uint64_t tx) {
        EngineStats s = up;
        s.Rx = rx;
        s.Tx = tx;
        return s;
    };
    const std::vector<Tick> ticks = {
        {"first sample: nothing to compare with", 0ms, counters(5000, 1000), 0, 0, true},
        {"one second later", 1s, counters(6000, 1500), 1000, 500, true},
        {"two seconds later", 2s, counters(8000, 2500), 1000, 500, true},
        {"no time elapsed", 0ms, counters(9000, 3000), 0, 0, true},
        {"counters fell: tunnel restarted", 1s, counters(100, 3500), 0, 0, true},
        // Unknown, not down: the tunnel stays up in the state, and the next answer's rate is
        // measured from the last answer's counters.
        {"failed query", 1s, fail("Le service VELMARO VPN ne répond pas."), 0, 0, true},
        {"first success after a failure", 1s, counters(2100, 5500), 1000, 1000, true},
        {"tunnel down", 1s, EngineStats{.Rx = 900, .Tx = 900}, 0, 0, false},
    };
    for (const auto& tick : ticks) {
        clk.pass(tick.after);
        engine->setStats(tick.stats);
        inside(app).statsTick();
        ASSERT_FALSE(inside(app).samples.empty());
        EXPECT_DOUBLE_EQ(inside(app).samples.back().rx, tick.rx) << tick.name;
        EXPECT_DOUBLE_EQ(inside(app).samples.back().tx, tick.tx) << tick.name;
        EXPECT_EQ(isSet(inside(app).upSince), tick.upSinceSet) << tick.name;
        EXPECT_EQ(inside(app).esErr, tick.stats ? "" : tick.stats.error().text) << tick.name;
        if (!tick.stats) {
            EXPECT_EQ(inside(app).es, counters(100, 3500)) << "the last answer stands";
        }
    }
}

TEST_F(Loops, UpSinceIsTheFirstTickThatSawTheTunnelUp) {
    engine->setStats(EngineStats{.Up = true});
    inside(app).statsTick();
    const Moment first = m;
    clk.pass(1s);
    inside(app).statsTick();
    EXPECT_EQ(inside(app).upSince, first);
}

TEST_F(Loops, HistoryKeepsTheNewest300Samples) {
    EngineStats s{.Up = true};
    for (int i = 0; i < 305; ++i) {
        s.Rx = static_cast<uint64_t>(i) * 10;
        engine->setStats(s);
        inside(app).statsTick();
        clk.pass(1s);
    }
    ASSERT_EQ(inside(app).samples.size(), kMaxSamples);
    EXPECT_DOUBLE_EQ(inside(app).samples.back().rx, 10);
    pair();
    EXPECT_EQ(app->State()["tunnel"]["samples"].size(), kSnapshotSamples);
}

TEST_F(Loops, TunnelGoingUpOrDownWakesTheStatusLoop) {
    (void)inside(app).kick.waitFor(0ms); // consume any pending wake-up
    engine->setStats(EngineStats{});
    inside(app).statsTick();
    EXPECT_FALSE(inside(app).kick.pending()) << "down and still down";
    engine->setStats(EngineStats{.Up = true});
    inside(app).statsTick();
    EXPECT_TRUE(inside(app).kick.pending()) << "came up";
    (void)inside(app).kick.waitFor(0ms);
    engine->setStats(fail("x"));
    inside(app).statsTick();
    EXPECT_FALSE(inside(app).kick.pending()) << "a failed query is no change";
}

// The helper's word on the leak block, tick by tick: an unanswered query (the helper being
// restarted, say) leaves the block as last reported, since it lives on in the firewall.
TEST_F(Loops, BlockFollowsTheHelperAndOutlivesAnUnansweredQuery) {
    struct Step {
        const char* name;
        Result<EngineStats> answer;
        bool blocked; // in the snapshot afterwards
    };
    const std::vector<Step> steps = {
        {"full tunnel up", EngineStats{.Up = true, .Blocked = true}, false},
        {"tunnel service died", EngineStats{.Blocked = true}, true},
        {"helper unreachable", fail("Le service VELMARO VPN ne répond pas."), true},
        {"tunnel service restarting", EngineStats{.Starting = true, .Blocked = true}, true},
        {"block lifted", EngineStats{}, false},
        {"helper unreachable again", fail("x"), false},
    };
    pair();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        engine->setStats(step.answer);
        inside(app).statsTick();
        clk.pass(1s);
        const json snap = app->State();
        EXPECT_EQ(snap["blocked"], step.blocked);
        EXPECT_EQ(snap.contains("block_notice"), step.blocked);
    }
}

TEST_F(Loops, StartShowsABlockHeldWithoutATunnelBeforeTheFirstTick) {
    pair();
    engine->setStats(EngineStats{.Blocked = true});
    inside(app).adoptOrConnect(); // Start's own task
    EXPECT_EQ(app->State()["blocked"], true);
    EXPECT_FALSE(inside(app).wantUp) << "a block is no tunnel to adopt";
}

// The window and the tray wait for Start: a helper that takes its time to answer the first
// "stats" must not hold them up. A disconnect meanwhile has the last word over the adoption.
TEST_F(Loops, StartReturnsAtOnceWhileTheHelperIsSlowToAnswer) {
    pair();
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    engine->beforeStats = [answered] { answered.wait(); };
    engine->setStats(EngineStats{.Up = true, .LastHandshake = unixSeconds(clk.wall)});
    auto start = std::async(std::launch::async, [&] { app->Start(); });
    const bool returned = start.wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Start waited for the helper";
    engine->awaitBegun("stats");
    EXPECT_TRUE(app->Disconnect());
    answer.set_value();
    start.wait();
    app->Stop();
    inside(app).tasks.joinAll();
    EXPECT_FALSE(inside(app).wantUp) << "the tunnel the user disconnected is not adopted";
}

TEST_F(Loops, AutomaticReconnectionIsSpacedByMoreThanFifteenSeconds) {
    struct Case {
        const char* name;
        bool paired, wantUp;
        EngineStats stats;
        std::string phase;
        milliseconds sinceRetry;
        bool due;
    };
    const std::vector<Case> cases = {
        {"dropped, 15.001 s after the last attempt", true, true, {}, "", 15001ms, true},
        {"dropped, exactly 15 s after", true, true, {}, "", 15s, false},
        {"the user disconnected", true, false, {}, "", 60s, false},
        {"tunnel up", true, true, {.Up = true}, "", 60s, false},
        {"tunnel starting", true, true, {.Starting = true}, "", 60s, false},
        {"an operation runs", true, true, {}, "connecting", 60s, false},
        {"unpaired", false, true, {}, "", 60s, false},
    };
    for (const auto& c : cases) {
        fresh();
        if (c.paired)
            pair();
        inside(app).wantUp = c.wantUp;
        inside(app).phase = c.phase;
        const Moment before = m - c.sinceRetry;
        inside(app).lastRetry = before;
        engine->setStats(c.stats);
        inside(app).statsTick();
        const auto commands = commandsAfterTasks();
        EXPECT_EQ(!commands.empty(), c.due) << c.name;
        EXPECT_EQ(inside(app).lastRetry, c.due ? m : before) << c.name;
        if (c.due) {
            EXPECT_EQ(commands, (std::vector<std::string>{"apply", "up"})) << c.name;
        }
    }
}

// The system's date set back an hour (a hardware clock kept in local time, corrected after
// log-on): intervals go on as time really passes, and dates follow the new wall clock.
TEST_F(Loops, ADateSetBackStretchesNoIntervalAndPutsNoDateInTheFuture) {
    pair();
    inside(app).liveIP = "198.51.100.1";
    account->answer("ip", {{"ok", true}, {"ip", "198.51.100.1"}, {"ip6", ""}});
    engine->setStats(EngineStats{.Up = true, .Rx = 1000, .LastHandshake = unixSeconds(clk.wall)});
    inside(app).statsTick();
    clk.stepDate(-1h);
    clk.pass(1s);
    engine->setStats(EngineStats{.Up = true, .Rx = 3000, .LastHandshake = unixSeconds(clk.wall)});
    inside(app).statsTick();
    EXPECT_DOUBLE_EQ(inside(app).samples.back().rx, 2000) << "the rate over the real second";
    clk.pass(7s);
    EXPECT_EQ(inside(app).ipRound(), 5s) << "up 8 s: the exit address at the slow pace";
    EXPECT_EQ(app->State()["tunnel"]["since"], unixSeconds(clk.wall) - 8) << "not in the future";

    account->unreachable("status");
    inside(app).refreshStatus();
    clk.stepDate(-1h);
    clk.pass(11s);
    EXPECT_TRUE(app->State().contains("status_error")) << "failing for 11 s";

    // The tunnel drops: the reconnection comes after the usual spacing, not an hour later.
    inside(app).wantUp = true;
    inside(app).lastRetry = m;
    engine->setStats(EngineStats{});
    clk.stepDate(-1h);
    clk.pass(15001ms);
    inside(app).statsTick();
    EXPECT_EQ(commandsAfterTasks(), (std::vector<std::string>{"apply", "up"}));
}

// A helper that does not answer for a while says nothing about a tunnel that runs: no
// reconnection (which would stop and recreate it) until the helper says it is not running.
TEST_F(Loops, OnlyTheHelpersNotRunningBringsTheTunnelUpAgain) {
    pair();
    inside(app).wantUp = true;
    inside(app).lastRetry = m - 60s;
    engine->setStats(EngineStats{.Up = true, .LastHandshake = unixSeconds(clk.wall)});
    inside(app).statsTick();
    for (int i = 0; i < 20; ++i) {
        clk.pass(1s);
        engine->setStats(fail("Le service VELMARO VPN ne répond pas."));
        inside(app).statsTick();
    }
    EXPECT_EQ(commandsAfterTasks(), std::vector<std::string>{}) << "20 failed queries";
    EXPECT_EQ(app->State()["tunnel"]["state"], "on") << "as last answered";
    EXPECT_EQ(app->State()["tunnel"]["engine_error"], "Le service VELMARO VPN ne répond pas.");

    clk.pass(1s);
    engine->setStats(EngineStats{});
    inside(app).statsTick();
    EXPECT_EQ(commandsAfterTasks(), (std::vector<std::string>{"apply", "up"})) << "not running";
}

// From the click to "on": once "up" returns, the statistics are asked at once and every
// 100 ms until the first handshake (at most 10 s), then at the usual 1 s.
TEST_F(Loops, ATunnelJustUpIsAskedAtOnceAndFastUntilItsFirstHandshake) {
    pair();
    EXPECT_EQ(inside(app).statsPeriod(), 1s) << "nothing brought up yet";
    engine->upResult = fail("Le tunnel n'a pas démarré.");
    (void)app->Connect();
    EXPECT_FALSE(inside(app).statsWoken()) << "a failed up";

    engine->upResult = {};
    ASSERT_TRUE(app->Connect());
    EXPECT_TRUE(inside(app).statsWoken());
    EXPECT_EQ(inside(app).statsPeriod(), 100ms);
    engine->setStats(EngineStats{.Up = true});
    inside(app).statsTick();
    EXPECT_EQ(inside(app).statsPeriod(), 100ms) << "up, no handshake yet";
    engine->setStats(EngineStats{.Up = true, .LastHandshake = unixSeconds(clk.wall)});
    inside(app).statsTick();
    EXPECT_EQ(inside(app).statsPeriod(), 1s) << "first handshake";

    inside(app).wantUp = true;
    inside(app).reconnect();
    EXPECT_EQ(inside(app).statsPeriod(), 100ms) << "an automatic reconnection too";
    clk.pass(10s);
    EXPECT_EQ(inside(app).statsPeriod(), 1s) << "no handshake within 10 s";
}

TEST_F(Loops, FailedReconnectionShowsItsErrorAndStaysArmed) {
    pair();
    inside(app).wantUp = true;
    engine->upResult = fail("Le tunnel n'a pas démarré.");
    inside(app).statsTick();
    inside(app).tasks.joinAll();
    EXPECT_EQ(inside(app).phaseErr, "Le tunnel n'a pas démarré.");
    EXPECT_TRUE(inside(app).wantUp);
    EXPECT_EQ(inside(app).phase, "");
}

TEST_F(Loops, StatusRefreshKeepsTheLastGoodStatusThroughFailures) {
    pair();
    account->answer("status", statusReply(false));
    inside(app).rotAt = m - 2s;
    inside(app).refreshStatus();
    ASSERT_TRUE(inside(app).status);
    EXPECT_EQ(inside(app).status->Service.Label, "Premium");
    EXPECT_FALSE(isSet(inside(app).rotAt)) << "a status that is not rotating ends the change";

    account->unreachable("status");
    const Moment firstFailure = m;
    inside(app).refreshStatus();
    clk.pass(10s);
    inside(app).refreshStatus();
    EXPECT_EQ(inside(app).errSince, firstFailure) << "a run of failures starts at the first";
    EXPECT_TRUE(inside(app).status) << "the old status is kept";
    EXPECT_FALSE(app->State().contains("status_error")) << "exactly 10 s: not yet";
    clk.pass(1ms);
    EXPECT_EQ(app->State()["status_error"], kUnreachableText);

    account->answer("status", statusReply(true));
    inside(app).rotAt = m;
    inside(app).refreshStatus();
    EXPECT_FALSE(app->State().contains("status_error"));
    EXPECT_FALSE(isSet(inside(app).errSince));
    EXPECT_TRUE(isSet(inside(app).rotAt)) << "a rotating status keeps the change going";
}

TEST_F(Loops, UnauthorizedStatusUnpairsWithoutAnError) {
    pair();
    inside(app).wantUp = true;
    account->answer("status", {{"ok", false}, {"error", "unauthorized"}});
    inside(app).statusErr = "earlier";
    inside(app).refreshStatus();
    inside(app).tasks.joinAll();
    const json snap = app->State();
    EXPECT_FALSE(snap["paired"]);
    EXPECT_FALSE(snap.contains("status_error"));
    EXPECT_EQ(inside(app).statusErr, "");
    EXPECT_NE(snap["notice"], "");
    EXPECT_FALSE(inside(app).wantUp);
}

TEST_F(Loops, StatusOfADeviceUnpairedMeanwhileIsDropped) {
    pair();
    account->answer("status", statusReply(false));
    account->hold("status");
    std::thread refresh([&] { inside(app).refreshStatus(); });
    account->awaitCount("status", 1);
    // The refresh holds no lock while it waits for the service.
    inside(app).sec.reset();
    inside(app).api.reset();
    account->release();
    refresh.join();
    EXPECT_FALSE(inside(app).status);
}

struct StartCase {
    const char* name;
    bool autoConnect, stay, was;
    bool tunnelAlreadyUp;
    bool wantConnect;
};

TEST_F(Loops, StartAdoptsARunningTunnelOrConnectsWhenTheSettingsSaySo) {
    const std::vector<StartCase> cases = {
        {"auto-connect, tunnel down", true, false, false, false, true},
        {"stay connected and was connected", false, true, true, false, true},
        {"stay connected, was not connected", false, true, false, false, false},
        {"nothing asked", false, false, true, false, false},
        {"tunnel kept up: adopted", true, true, true, true, false},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        auto eng = std::make_shared<test::FakeEngine>();
        auto a = std::make_shared<App>(eng, std::make_shared<Store>(d.str()), platformHooks{});
        inside(a).now = [] { return kNow; };
        inside(a).listOtherTunnels = [] { return std::vector<std::string>{}; };
        Secret s;
        s.Token = "tok";
        inside(a).sec = s;
        inside(a).api = test::clientOf(account);
        inside(a).settings.AutoConnect = c.autoConnect;
        inside(a).settings.StayConnected = c.stay;
        inside(a).settings.WasConnected = c.was;
        eng->setStats(EngineStats{.Up = c.tunnelAlreadyUp, .Rx = 42});
        inside(a).adoptOrConnect(); // Start's own task
        inside(a).tasks.joinAll();
        const auto commands = eng->commandsSoFar();
        EXPECT_EQ(!commands.empty(), c.wantConnect) << c.name;
        if (c.wantConnect) {
            EXPECT_EQ(commands[0], "apply") << c.name;
        }
        EXPECT_EQ(inside(a).wantUp, c.wantConnect || c.tunnelAlreadyUp) << c.name;
        if (c.tunnelAlreadyUp) {
            EXPECT_EQ(inside(a).es.Rx, 42u) << c.name;
            EXPECT_FALSE(a->State()["tunnel"].contains("since")) << c.name;
        }
    }
}

TEST_F(Loops, StartOnAnUnpairedDeviceAsksNothing) {
    inside(app).settings.AutoConnect = true;
    app->Start();
    app->Stop();
    inside(app).tasks.joinAll();
    EXPECT_EQ(engine->callsSoFar(), std::vector<std::string>{}) << "first tick comes after 1 s";
    EXPECT_EQ(account->count("status") + account->count("ip"), 0u);
}

TEST_F(Loops, StopLetsAStatusRequestUnderWayFinishAndStoreItsResult) {
    pair();
    account->answer("status", statusReply(false));
    account->hold("status");
    app->Start();
    account->awaitCount("status", 1);
    app->Stop();
    account->release();
    inside(app).tasks.joinAll(); // every loop ended
    ASSERT_TRUE(inside(app).status);
    EXPECT_EQ(account->count("status"), 1u);
}

TEST_F(Loops, WakeUpDuringARefreshEndsTheNextWaitAtOnce) {
    pair();
    account->answer("status", statusReply(false));
    account->hold("status");
    app->Start();
    account->awaitCount("status", 1);
    app->kickStatus(); // arrives while the first refresh runs; the idle period is 20 s
    account->release();
    account->awaitCount("status", 2);
    app->Stop();
}

} // namespace
} // namespace velmaro
