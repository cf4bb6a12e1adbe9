#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app_test_access.h"
#include "core/signals.h"
#include "core/task_group.h"
#include "core/thread_start.h"
#include "fake_engine.h"
#include "shell/tray_driver.h"
#include "shell/tray_view.h"
#include "test_util.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A backend whose loop runs on the thread that calls run() and executes the clicks the test
// hands it there, as a real notification icon would.
class FakeTray : public TrayBackend {
public:
    void run(const TrayView& initial, std::function<void()> ready,
             std::function<void(TrayCommand)> command) override {
        {
            std::lock_guard l(mu_);
            initial_ = initial;
            loopThread_ = std::this_thread::get_id();
            started_ = true;
        }
        cv_.notify_all();
        std::thread(std::move(ready)).join();
        std::unique_lock l(mu_);
        for (;;) {
            cv_.wait(l, [&] { return stopped_ || !clicks_.empty(); });
            if (stopped_)
                return;
            TrayCommand c = clicks_.front();
            l.unlock();
            command(c);
            l.lock();
            clicks_.pop_front();
            cv_.notify_all();
        }
    }
    void show(const TrayView& view) override {
        std::lock_guard l(mu_);
        shown_.push_back(view);
    }
    void stop() override {
        {
            std::lock_guard l(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

    // Runs a click on the loop thread and returns once its callback has returned.
    void click(TrayCommand c) {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return started_; });
        clicks_.push_back(c);
        cv_.notify_all();
        cv_.wait(l, [&] { return clicks_.empty(); });
    }
    std::vector<TrayView> shown() {
        std::lock_guard l(mu_);
        return shown_;
    }
    TrayView initial() {
        std::lock_guard l(mu_);
        return initial_;
    }
    std::thread::id loopThread() {
        std::lock_guard l(mu_);
        return loopThread_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    TrayView initial_;
    std::thread::id loopThread_;
    bool started_ = false, stopped_ = false;
    std::deque<TrayCommand> clicks_;
    std::vector<TrayView> shown_;
};

// A snapshot as the App gives it for a tray state: "unpaired" has no tunnel record, "#" stands
// for a state that is not a text; "blocked " before any of them adds the helper's leak block.
json snapshotOf(const std::string& state) {
    if (state.starts_with("blocked ")) {
        json s = snapshotOf(state.substr(8));
        s["blocked"] = true;
        s["block_notice"] = "Trafic bloqué : la connexion VPN est interrompue.";
        return s;
    }
    if (state == "unpaired")
        return {{"paired", false}, {"blocked", false}};
    if (state == "#")
        return {{"paired", true}, {"blocked", false}, {"tunnel", {{"state", 42}}}};
    return {{"paired", true}, {"blocked", false}, {"tunnel", {{"state", state}}}};
}

const TrayView kBefore{};
const TrayView kOn{StatusIcon::Green, "VELMARO VPN : protégé", "Se déconnecter", true, true};
const TrayView kOff{StatusIcon::Grey, "VELMARO VPN : non connecté", "Se connecter", true, false};
TrayView busy(bool connectEnabled) {
    return {StatusIcon::Amber, "VELMARO VPN : connexion en cours", "Annuler", connectEnabled,
            false};
}
TrayView toPair(const std::string& title) {
    return {StatusIcon::Grey, "VELMARO VPN : à associer", title, false, false};
}
const TrayView kBlocked{StatusIcon::Amber, "Trafic bloqué : la connexion VPN est interrompue.",
                        "Se déconnecter", true, false};

// The driver on a fake backend with a TaskGroup for its tasks, so that none outlives the test.
struct Harness {
    FakeTray tray;
    TaskGroup tasks;
    TrayActions actions;
    std::thread loop;

    explicit Harness(std::function<json()> snapshot) {
        actions.snapshot = std::move(snapshot);
        actions.connect = actions.disconnect = actions.rotate = actions.open = actions.quit = [] {};
        actions.background = [this](std::function<void()> w) { tasks.spawn(std::move(w)); };
    }
    void start(std::chrono::milliseconds period) {
        loop = std::thread([this, period] { driveTray(tray, actions, period); });
    }
    // Stops the tray and waits for every task, the clicks' included.
    void finish() {
        tray.stop();
        if (loop.joinable())
            loop.join();
        tasks.joinAll();
    }
    ~Harness() { finish(); }
};

struct SequenceCase {
    const char* name;
    std::vector<std::string> states; // one per refresh
    std::vector<TrayView> shown;
};

TEST(TrayRefresh, ShowsEachChangeOfStateOnce) {
    const std::vector<SequenceCase> cases = {
        {"repeats are not shown again", {"off", "off", "on", "on", "on", "off"}, {kOff, kOn, kOff}},
        {"a full cycle",
         {"off", "connecting", "on", "disconnecting", "off"},
         {kOff, busy(true), kOn, busy(true), kOff}},
        // Paired and connected within one period: "Annuler" stays disabled until on or off.
        {"unpaired then connecting",
         {"unpaired", "connecting", "on"},
         {toPair("Se connecter"), busy(false), kOn}},
        // Automatic connection at start: the entry keeps its initial enabled state.
        {"connecting first", {"connecting", "on"}, {busy(true), kOn}},
        {"disconnecting looks like connecting", {"disconnecting"}, {busy(true)}},
        {"an unknown state keeps the title", {"on", "weird"}, {kOn, toPair("Se déconnecter")}},
        {"a state that is not a text", {"off", "#"}, {kOff, toPair("Se connecter")}},
        {"a state that is not a text first", {"#", "off"}, {toPair("Se connecter"), kOff}},
        {"unpaired after on", {"on", "unpaired", "unpaired"}, {kOn, toPair("Se déconnecter")}},
        // The tunnel died under the block: the tray says so and offers the way out, which
        // shows as a disconnect under way, then off once the block is lifted.
        {"blocked, then disconnected",
         {"on", "blocked off", "blocked off", "blocked disconnecting", "off"},
         {kOn, kBlocked, busy(true), kOff}},
        {"blocked while the tunnel service restarts", {"blocked connecting"}, {kBlocked}},
        {"blocked while unpaired",
         {"unpaired", "blocked unpaired"},
         {toPair("Se connecter"), kBlocked}},
        {"blocked, state not a text", {"blocked #"}, {kBlocked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mu;
        size_t next = 0;
        Harness h([&]() -> json {
            std::lock_guard l(mu);
            if (next == c.states.size()) {
                h.tray.stop(); // every state seen: end the run
                return snapshotOf(c.states.back());
            }
            return snapshotOf(c.states[next++]);
        });
        h.start(1ms);
        h.loop.join();
        h.finish();
        EXPECT_EQ(h.tray.shown(), c.shown);
    }
}

TEST(TrayRefresh, StartsWithTheViewBeforeTheFirstRefreshForOnePeriod) {
    EXPECT_EQ(kBefore, (TrayView{StatusIcon::Grey, "VELMARO VPN", "Se connecter", true, true}));
    std::mutex mu;
    std::optional<std::chrono::steady_clock::time_point> firstSnapshot;
    Harness h([&] {
        std::lock_guard l(mu);
        if (!firstSnapshot)
            firstSnapshot = std::chrono::steady_clock::now();
        return snapshotOf("on");
    });
    const auto started = std::chrono::steady_clock::now();
    h.start(150ms);
    // The open entry and the others work before the first refresh.
    h.tray.click(TrayCommand::Open);
    EXPECT_EQ(h.tray.initial(), kBefore);
    EXPECT_TRUE(h.tray.shown().empty());
    for (int i = 0; i < 200 && h.tray.shown().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    std::lock_guard l(mu);
    ASSERT_TRUE(firstSnapshot);
    EXPECT_GE(*firstSnapshot - started, 150ms);
    EXPECT_EQ(h.tray.shown(), std::vector<TrayView>{kOn});
}

TEST(TrayRefresh, StateOfASnapshot) {
    EXPECT_EQ(trayObservedState(snapshotOf("unpaired")), "unpaired");
    EXPECT_EQ(trayObservedState(snapshotOf("#")), "");
    EXPECT_EQ(trayObservedState(json{{"tunnel", json::object()}}), "");
    EXPECT_EQ(trayObservedState(snapshotOf("on")), "on");
    EXPECT_EQ(trayObservedState(snapshotOf("blocked off")), "blocked");
    EXPECT_EQ(trayObservedState(snapshotOf("blocked unpaired")), "blocked");
    EXPECT_EQ(trayObservedState(snapshotOf("blocked disconnecting")), "disconnecting");
    EXPECT_EQ(trayObservedState(json{{"blocked", "yes"}, {"tunnel", {{"state", "off"}}}}), "off");
}

TEST(TrayMenu, WhileBlockedTheConnectEntryDisconnects) {
    const auto entries = trayMenuEntries(trayViewFor("blocked", kOff));
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[2].label, "Se déconnecter");
    EXPECT_TRUE(entries[2].enabled);
    EXPECT_EQ(entries[2].command, TrayCommand::Connect);
    EXPECT_FALSE(entries[3].enabled) << "no address to change without a tunnel";
}

struct ClickCase {
    std::string state;
    const char* expect;
};

TEST(TrayClicks, ConnectEntryDecidesFromAFreshSnapshotOffTheLoopThread) {
    const std::vector<ClickCase> cases = {
        {"on", "disconnect"},
        {"connecting", "disconnect"},
        {"off", "connect"},
        {"blocked off", "disconnect"},
        {"blocked unpaired", "disconnect"},
        {"disconnecting", "connect"}, // the App refuses while the disconnect runs
        {"unpaired", "connect"},
        {"#", "connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        std::mutex mu;
        std::string state = "off", called;
        std::thread::id caller;
        Harness h([&] {
            std::lock_guard l(mu);
            return snapshotOf(state);
        });
        auto record = [&](const char* what) {
            std::lock_guard l(mu);
            called = what;
            caller = std::this_thread::get_id();
        };
        h.actions.connect = [&] { record("connect"); };
        h.actions.disconnect = [&] { record("disconnect"); };
        h.start(1h); // no refresh: the entry's title never follows the state here
        {
            std::lock_guard l(mu);
            state = c.state;
        }
        h.tray.click(TrayCommand::Connect);
        h.finish();
        std::lock_guard l(mu);
        EXPECT_EQ(called, c.expect);
        EXPECT_NE(caller, h.tray.loopThread());
    }
}

TEST(TrayClicks, OpenAndQuitRunOnTheLoopThreadChangeAddressDoesNot) {
    std::mutex mu;
    std::vector<std::pair<std::string, std::thread::id>> calls;
    StopSignal releaseRotate;
    Harness h([] { return snapshotOf("on"); });
    auto record = [&](const char* what) {
        std::lock_guard l(mu);
        calls.emplace_back(what, std::this_thread::get_id());
    };
    h.actions.open = [&] { record("open"); };
    h.actions.quit = [&] { record("quit"); };
    h.actions.rotate = [&] {
        releaseRotate.wait(); // the account service is slow: the loop must not wait for it
        record("rotate");
    };
    h.start(1h);
    h.tray.click(TrayCommand::Open);
    h.tray.click(TrayCommand::ChangeAddress);
    h.tray.click(TrayCommand::Quit);
    releaseRotate.set();
    h.finish();
    const auto loop = h.tray.loopThread();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("open"), loop));
    EXPECT_EQ(calls[1], std::make_pair(std::string("quit"), loop));
    EXPECT_EQ(calls[2].first, "rotate");
    EXPECT_NE(calls[2].second, loop);
}

// The actions bound to a real App, whose engine records what reaches it.
// The system may have no thread to give a click: the click is dropped, the loop goes on.
TEST(TrayClicks, AClickWithNoThreadIsDroppedAndTheNextRuns) {
    test::TempDir dir;
    auto app = std::make_shared<App>(std::make_shared<test::FakeEngine>(),
                                     std::make_shared<Store>(dir.str()), platformHooks{});
    const TrayActions actions = trayActionsFor(
        app, [] {}, [] {});
    std::atomic<int> ran{0};
    failThreadStartsForTests(1);
    actions.background([&] { ran++; });
    StopSignal done;
    actions.background([&] {
        ran += 10;
        done.set();
    });
    ASSERT_TRUE(done.waitFor(std::chrono::seconds(5)));
    EXPECT_EQ(ran.load(), 10);
}

TEST(TrayClicks, ReachTheAppsOperations) {
    const Stamp now = Stamp{} + std::chrono::seconds(1'800'000'000);
    struct Case {
        bool paired, up;
        TrayCommand click;
        std::vector<std::string> engine;
        bool blocked = false;
    };
    const std::vector<Case> cases = {
        {true, true, TrayCommand::Connect, {"down"}}, // on: the click disconnects
        {false, false, TrayCommand::Connect, {}},     // unpaired: Connect refuses
        {false, false, TrayCommand::ChangeAddress, {}},
        // Blocked: the click lifts the block, paired or not.
        {true, false, TrayCommand::Connect, {"down"}, true},
        {false, false, TrayCommand::Connect, {"down"}, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto engine = std::make_shared<test::FakeEngine>();
        auto app =
            std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
        inside(app).now = [now] { return now; };
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        if (c.paired)
            inside(app).sec = Secret{};
        inside(app).es.Up = c.up;
        inside(app).es.Blocked = c.blocked;
        inside(app).es.LastHandshake = unixSeconds(now) - 5;
        int opened = 0;
        Harness h([] { return json{}; });
        h.actions = trayActionsFor(
            app, [&] { opened++; }, [] {});
        h.actions.background = [&h](std::function<void()> w) { h.tasks.spawn(std::move(w)); };
        h.start(1h);
        h.tray.click(c.click);
        h.tray.click(TrayCommand::Open);
        h.finish();
        EXPECT_EQ(engine->commandsSoFar(), c.engine);
        EXPECT_EQ(opened, 1);
    }
}

} // namespace
} // namespace velmaro
