// The events the App reports for desktop notifications: drops the user did not ask for, the
// tunnel's return after one, the device's removal by the service and failed connection tests;
// and what it does not report (the user's own disconnects, connects, unpairing, the quit).
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.h"
#include "app_test_access.h"
#include "fake_account.h"
#include "fake_engine.h"
#include "test_util.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using K = AppEventKind;

const Stamp kNow = Stamp{} + std::chrono::seconds(1'800'000'000);

class AppEvents : public ::testing::Test {
protected:
    void SetUp() override {
        platformHooks hooks{.event = [this](const AppEvent& e) {
            std::lock_guard l(mu);
            events.push_back(e);
        }};
        app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), hooks);
        inside(app).now = [this] { return t; };
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        Secret s;
        s.Token = "tok";
        s.Params.Address = "10.66.0.2/32";
        inside(app).sec = s;
        inside(app).api = test::clientOf(account);
        inside(app).wantUp = true;
    }

    // One statistics tick a second later, the helper answering `stats`.
    void tick(EngineStats stats) {
        t += 1s;
        engine->setStats(stats);
        inside(app).statsTick();
    }
    EngineStats on() const { return {.Up = true, .LastHandshake = unixSeconds(t) - 5}; }
    std::vector<K> kinds() {
        std::lock_guard l(mu);
        std::vector<K> out;
        for (const auto& e : events)
            out.push_back(e.kind);
        events.clear();
        return out;
    }

    Stamp t = kNow;
    test::TempDir dir;
    std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
    std::shared_ptr<test::FakeAccount> account = std::make_shared<test::FakeAccount>();
    std::shared_ptr<App> app;
    std::mutex mu;
    std::vector<AppEvent> events;
};

TEST_F(AppEvents, AnUnaskedDropAndTheReturnAfterIt) {
    tick(on());
    EXPECT_EQ(kinds(), std::vector<K>{}) << "the first tick has nothing to compare with";
    tick(EngineStats{.Blocked = true}); // the tunnel service died, the block holds
    {
        std::lock_guard l(mu);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (AppEvent{.kind = K::TunnelDropped, .blocked = true}));
    }
    kinds();
    tick(EngineStats{.Starting = true}); // off, still off: nothing more
    tick(on());
    EXPECT_EQ(kinds(), std::vector<K>{K::TunnelBack});
    tick(on());
    EXPECT_EQ(kinds(), std::vector<K>{});

    // A handshake that grows old is a drop too (the snapshot no longer says "on"), and a new
    // handshake the return.
    const int64_t handshake = unixSeconds(t);
    t += 188s;
    tick(EngineStats{.Up = true, .LastHandshake = handshake});
    EXPECT_EQ(kinds(), std::vector<K>{});
    tick(EngineStats{.Up = true, .LastHandshake = handshake});
    {
        std::lock_guard l(mu);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], AppEvent{.kind = K::TunnelDropped});
    }
    kinds();
    tick(on());
    EXPECT_EQ(kinds(), std::vector<K>{K::TunnelBack});
}

TEST_F(AppEvents, NothingForWhatTheUserOrTheQuitActionDid) {
    struct Case {
        const char* name;
        std::function<void(App&)> during; // done before the tick that sees it down
    };
    const Case cases[] = {
        {"disconnect", [](App& a) { AppTestAccess(a).wantUp = false; }},
        {"a connect under way", [](App& a) { AppTestAccess(a).phase = "connecting"; }},
        {"the quit action", [](App& a) { AppTestAccess(a).quit.set(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        tick(on());
        c.during(*app);
        tick(EngineStats{});
        EXPECT_EQ(kinds(), std::vector<K>{});
    }
}

TEST_F(AppEvents, TheUsersOwnConnectAfterADropIsNoReturn) {
    tick(on());
    tick(EngineStats{});
    EXPECT_EQ(kinds(), std::vector<K>{K::TunnelDropped});
    ASSERT_TRUE(app->Connect());
    tick(on());
    EXPECT_EQ(kinds(), std::vector<K>{});
}

TEST_F(AppEvents, RemovalByTheServiceIsToldAndTheTunnelItTakesDownIsNoDrop) {
    tick(on());
    // The statistics loop runs while the forgetting takes the tunnel down.
    engine->beforeRemove = [this] { tick(EngineStats{}); };
    inside(app).revoked("tok");
    EXPECT_EQ(kinds(), std::vector<K>{K::DeviceRemoved});
    tick(EngineStats{});
    EXPECT_EQ(kinds(), std::vector<K>{});
}

TEST_F(AppEvents, AnUnpairingFromHereIsNoRemoval) {
    account->answer("unpair", {{"ok", true}});
    ASSERT_TRUE(app->Unpair());
    EXPECT_EQ(kinds(), std::vector<K>{});
}

TEST_F(AppEvents, AConnectionTestWithAFailedLine) {
    app->connectionTested({{"A", true, ""}, {"B", true, ""}});
    EXPECT_EQ(kinds(), std::vector<K>{});
    app->connectionTested({{"A", false, "x"}, {"B", true, ""}, {"C", false, "y"}});
    std::lock_guard l(mu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              (AppEvent{.kind = K::TestFailed, .failedChecks = {"A", "C"}, .checks = 3}));
}

TEST_F(AppEvents, FocusReportsArePassedOn) {
    std::vector<bool> seen;
    auto focused =
        std::make_shared<App>(engine, std::make_shared<Store>(dir.str()),
                              platformHooks{.windowFocus = [&](bool f) { seen.push_back(f); }});
    focused->windowFocus(true);
    focused->windowFocus(false);
    app->windowFocus(true); // no hook: nothing happens
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace velmaro
