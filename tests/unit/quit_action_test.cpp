#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app_test_access.h"
#include "fake_engine.h"
#include "main/quit_action.h"
#include "test_util.h"

namespace velmaro {
namespace {

const Stamp kNow = Stamp{} + std::chrono::seconds(1'800'000'000);

struct QuitCase {
    bool paired;
    std::string phase;
    bool up;
    int64_t handshakeAge;
    bool stay;
    bool wantDown;
    bool blocked = false;
};

TEST(QuitAction, DisconnectsWhateverMayRunUnlessStayingConnected) {
    const std::vector<QuitCase> cases = {
        {true, "", true, 5, false, true}, // on
        {true, "", true, 5, true, false}, // on, stay connected
        // A phase that outlasts the longest Connect: the wait gives up, Disconnect refuses.
        {true, "connecting", false, -1, false, false},
        {true, "", true, -1, false, true}, // connecting: no handshake yet
        {true, "disconnecting", true, 5, false, false},
        // Off as far as the App saw: an "up" may still be running in the helper.
        {true, "", false, -1, false, true},
        {false, "", true, 5, false, false}, // unpaired: another pairing's or user's tunnel
        // The tunnel died under the leak block: quitting must not leave the computer cut off,
        // unless staying connected keeps the block on purpose.
        {true, "", false, -1, false, true, true},
        {false, "", false, -1, false, true, true},
        {true, "", false, -1, true, false, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto engine = std::make_shared<test::FakeEngine>();
        auto app =
            std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
        inside(app).now = [] { return kNow; };
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        if (c.paired)
            inside(app).sec = Secret{};
        inside(app).phase = c.phase;
        inside(app).es.Up = c.up;
        inside(app).es.Blocked = c.blocked;
        if (c.handshakeAge >= 0)
            inside(app).es.LastHandshake = unixSeconds(kNow) - c.handshakeAge;
        inside(app).settings.StayConnected = c.stay;
        StopSignal processQuit;
        int trayStops = 0;
        QuitOnce quit(
            app, processQuit, [&] { trayStops++; }, std::chrono::milliseconds(20));
        const Status outcome = quit();
        const bool refused = !c.phase.empty() && !c.stay && (c.paired || c.blocked);
        EXPECT_EQ(outcome.has_value(), !refused) << "a refused disconnect is said";
        bool downCalled = !engine->callsSoFar().empty();
        EXPECT_EQ(downCalled, c.wantDown)
            << c.phase << " up=" << c.up << " stay=" << c.stay << " blocked=" << c.blocked;
        EXPECT_TRUE(inside(app).quit.isSet());
        EXPECT_TRUE(processQuit.isSet());
        EXPECT_EQ(trayStops, 1);
    }
}

TEST(QuitAction, RunsOnceUnderConcurrentCallers) {
    test::TempDir dir;
    auto engine = std::make_shared<test::FakeEngine>();
    auto app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
    inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
    inside(app).sec = Secret{};
    inside(app).es.Up = true; // "connecting": each run would send one "down"
    StopSignal processQuit;
    std::atomic<int> trayStops{0};
    QuitOnce quit(
        app, processQuit, [&] { trayStops++; }, kLongestConnect);
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&] { quit(); });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(trayStops.load(), 1);
    EXPECT_EQ(engine->callsSoFar(), std::vector<std::string>{"down"});
}

// Quitting while a Connect runs, without stay-connected, must not leave the tunnel up.
TEST(QuitAction, WaitsForAConnectUnderWayThenDisconnects) {
    test::TempDir dir;
    auto engine = std::make_shared<test::FakeEngine>();
    std::mutex gate;
    std::unique_lock holdUp(gate);
    std::atomic<bool> upReached{false};
    engine->beforeUp = [&] {
        upReached = true;
        std::lock_guard wait(gate);
    };
    auto app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
    inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
    inside(app).sec = Secret{};
    std::thread connect([&] { EXPECT_TRUE(app->Connect()); });
    while (!upReached)
        std::this_thread::yield();

    StopSignal processQuit;
    QuitOnce quit(
        app, processQuit, [] {}, kLongestConnect);
    std::thread quitter([&] { quit(); });
    EXPECT_FALSE(processQuit.waitFor(std::chrono::milliseconds(100))) << "waits for the Connect";
    holdUp.unlock();
    connect.join();
    quitter.join();
    EXPECT_EQ(engine->commandsSoFar(), (std::vector<std::string>{"apply", "up", "down"}));
    EXPECT_TRUE(processQuit.isSet());
}

// The helper runs one command at a time. An automatic reconnection decided just before the
// quit has its "apply" waiting behind another command: the App shows "off" and no phase, yet
// the "up" follows. The quit waits for it and then brings the tunnel down.
TEST(QuitAction, AReconnectionWaitingInTheHelpersQueueIsBroughtDownAfterItsUp) {
    test::TempDir dir;
    auto engine = std::make_shared<test::FakeEngine>();
    engine->oneAtATime = true;
    engine->commandTime = std::chrono::milliseconds(100);
    auto app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
    inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
    inside(app).sec = Secret{};
    inside(app).wantUp = true;
    inside(app).statsTick(); // the helper says "not running": a reconnection starts
    engine->awaitBegun("apply");
    ASSERT_EQ(app->State()["tunnel"]["state"], "off");

    StopSignal processQuit;
    QuitOnce quit(
        app, processQuit, [] {}, kLongestConnect);
    EXPECT_TRUE(quit());
    inside(app).tasks.joinAll();
    EXPECT_EQ(engine->commandsSoFar(), (std::vector<std::string>{"apply", "up", "down"}));
    EXPECT_FALSE(engine->tunnelRunning());
}

// Once the quit began, neither a click nor a reconnection decided before it brings a tunnel
// up: the quit's own look would not see it.
TEST(QuitAction, NothingBringsTheTunnelUpOnceTheQuitBegan) {
    test::TempDir dir;
    auto engine = std::make_shared<test::FakeEngine>();
    auto app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
    inside(app).sec = Secret{};
    app->Stop();
    const Status click = app->Connect();
    ASSERT_FALSE(click);
    EXPECT_EQ(click.error().text, kQuitting);
    inside(app).reconnect(); // decided by a tick before the quit, run after it
    EXPECT_TRUE(app->waitIdle(std::chrono::milliseconds(0)));
    EXPECT_EQ(engine->commandsSoFar(), std::vector<std::string>{});
}

} // namespace
// The process ends all the same, but whoever asked hears that the tunnel stayed up.
TEST(QuitAction, ItsResultIsTheDisconnectsAndTheProcessStillEnds) {
    const struct {
        Status down;
        bool ok;
    } cases[] = {{Status{}, true}, {fail("le service ne répond pas"), false}};
    for (const auto& c : cases) {
        test::TempDir dir;
        auto engine = std::make_shared<test::FakeEngine>();
        engine->downResult = c.down;
        auto app =
            std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        inside(app).sec = Secret{};
        inside(app).es.Up = true; // "connecting": the quit disconnects
        StopSignal processQuit;
        QuitOnce quit(
            app, processQuit, [] {}, std::chrono::milliseconds(20));
        Status result = quit();
        EXPECT_EQ(result.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.error().text, "le service ne répond pas");
        }
        EXPECT_TRUE(processQuit.isSet());
        EXPECT_TRUE(quit()) << "a second call has nothing to report";
    }
}

} // namespace velmaro
