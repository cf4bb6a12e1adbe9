// The helper's command logic over fake seams: every reply text, the retry and wait bounds,
// and the serialisation of commands.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/files.h"
#include "helper/helper.h"
#include "helper/helper_messages.h"
#include "helper_fakes.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

// Tests script the fakes (states, errors, callbacks), run a command and then read what the fakes
// recorded. Waiting goes through FakeTime, which notes each sleep, so waits of 30 seconds can be
// checked by their sum.
class HelperTest : public ::testing::Test {
protected:
    HelperTest() { helper = makeHelper(); }
    // A helper over the fixture's current fakes.
    std::unique_ptr<Helper> makeHelper() {
        HelperDeps d;
        // The helper shares the fakes that the fixture holds at this moment. Assigning a new
        // FakeServices to the fixture later does not reach a helper already built, so tests that
        // swap fakes call makeHelper() again.
        d.services = services;
        d.tunnels = tunnels;
        // Reads exeError at each call, not when the helper is built, so a test can set it
        // afterwards. As this and configFile capture the fixture, the helper must not outlive it.
        d.exePath = [this]() -> Result<std::string> {
            if (exeError)
                return fail(*exeError);
            return std::string("/opt/velmaro-vpn/velmaro-vpn");
        };
        d.configFile = [this] { return config; };
        d.blocker = std::make_shared<FakeBlocker>();
        d.resolveEndpoint = literalEndpoint;
        d.clock = time.clock();
        return std::make_unique<Helper>(std::move(d));
    }
    // The content is no real sealed configuration. An "up" succeeds with it all the same, as the
    // fakes do not open it.
    void storeConfig() { ASSERT_TRUE(writeFile(config, "sealed", 0600)); }
    // Passes no parameters, so tests of "apply" call handle() themselves.
    HelperResp run(const std::string& cmd, bool persist = false) {
        return helper->handle(cmd, std::nullopt, persist);
    }

    TempDir dir;
    std::string config = dir.file("velmarovpn.conf.dpapi");
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<FakeTunnels> tunnels = std::make_shared<FakeTunnels>();
    std::optional<Error> exeError;
    FakeTime time;
    // Declared last and so destroyed first, while the members its callbacks refer to still exist.
    std::unique_ptr<Helper> helper;
};

TEST_F(HelperTest, HelloAnswersTheVersion) {
    EXPECT_EQ(run("hello"), (HelperResp{.OK = true, .Version = "1.0.8"}));
}

// No trimming and no case folding: a trailing space or line feed is enough to make a known command
// unknown.
TEST_F(HelperTest, UnknownCommandsAreRefusedByExactName) {
    for (const char* cmd : {"", "HELLO", "hello ", "reboot", "up\n"})
        EXPECT_EQ(run(cmd), (HelperResp{.OK = false, .Err = kMsgUnknownCommand})) << cmd;
}

TEST_F(HelperTest, ApplyNeedsValidParameters) {
    EXPECT_EQ(helper->handle("apply", std::nullopt, false).Err, "configuration manquante");
    TunnelParams bad = validParams();
    bad.Address = "10.66.0.7/24";
    EXPECT_EQ(helper->handle("apply", bad, false).Err, "adresse invalide");
    // Both refusals come before the save, so a bad request leaves a stored configuration
    // untouched.
    EXPECT_FALSE(tunnels->saved);
}

TEST_F(HelperTest, ApplyParsesTheRenderedTextAndSavesIt) {
    auto p = validParams();
    EXPECT_TRUE(helper->handle("apply", p, false).OK);
    ASSERT_EQ(tunnels->parsedTexts.size(), 1u);
    EXPECT_EQ(tunnels->parsedTexts[0], p.WgQuick());
    ASSERT_TRUE(tunnels->saved);
    EXPECT_EQ(tunnels->saved->name, "velmarovpn");
    EXPECT_TRUE(services->log.empty()) << "apply starts and stops nothing";
}

TEST_F(HelperTest, ApplyPassesLibraryErrorsOn) {
    tunnels->parseError = Error("configuration : ligne 3 : adresse invalide");
    EXPECT_EQ(helper->handle("apply", validParams(), false).Err,
              "configuration : ligne 3 : adresse invalide");
    // Cleared first, because parsing comes before saving and its error would hide the one under
    // test.
    tunnels->parseError.reset();
    tunnels->saveError = Error("Permission denied");
    EXPECT_EQ(helper->handle("apply", validParams(), false).Err, "Permission denied");
}

TEST_F(HelperTest, UpWithoutStoredConfigurationFails) {
    EXPECT_EQ(run("up").Err, "aucune configuration enregistrée");
    // Even "connect" is absent from the log: the check for a stored configuration comes before the
    // service manager is opened.
    EXPECT_TRUE(services->log.empty());
}

TEST_F(HelperTest, UpCreatesTheTunnelServiceAndWaitsForRunning) {
    storeConfig();
    // Each status query takes the next state. Three queries have two waits between them, hence the
    // two sleeps of 300 ms expected below, and none after Running.
    services->startStates = {{ServiceState::StartPending, 0},
                             {ServiceState::StartPending, 0},
                             {ServiceState::Running, 0}};
    EXPECT_TRUE(run("up").OK);
    auto& svc = services->services.at("WireGuardTunnel$velmarovpn");
    EXPECT_EQ(svc.spec.displayName, "VELMARO VPN (tunnel)");
    EXPECT_EQ(svc.spec.exePath, "/opt/velmaro-vpn/velmaro-vpn");
    EXPECT_EQ(svc.spec.args, (std::vector<std::string>{"--tunnelservice", config}));
    EXPECT_EQ(svc.spec.dependencies, (std::vector<std::string>{"Nsi", "TcpIp"}));
    EXPECT_FALSE(svc.spec.autoStart);
    EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{300ms, 300ms}));
}

TEST_F(HelperTest, PersistChoosesAutomaticStart) {
    storeConfig();
    EXPECT_TRUE(run("up", true).OK);
    EXPECT_TRUE(services->services.at("WireGuardTunnel$velmarovpn").spec.autoStart);
}

TEST_F(HelperTest, UpTwiceStopsAndDeletesTheFirstService) {
    storeConfig();
    ASSERT_TRUE(run("up").OK);
    // Drops what the first "up" logged, so the exact comparison covers the second one alone.
    services->log.clear();
    ASSERT_TRUE(run("up").OK);
    // The second "open" looks whether the old service still runs before its leftovers go.
    std::vector<std::string> expect{
        "connect", "open", "stop", "query", "delete", "open", "create WireGuardTunnel$velmarovpn",
        "start",   "query"};
    // The order matters as well as the calls: both services have the same name, so the old one
    // must be stopped and deleted before the new one can be created.
    EXPECT_EQ(services->log, expect);
}

TEST_F(HelperTest, CreationIsTriedTwentyOneTimes) {
    storeConfig();
    // One first attempt and 20 retries, with 250 ms before each retry: 21 failures use up all
    // attempts after 20 sleeps, or 5 seconds. With 20 failures the last attempt succeeds, which
    // fixes the bound from both sides.
    services->createFailures = 21;
    EXPECT_EQ(run("up").Err,
              "création du tunnel impossible : le service est marqué pour suppression");
    EXPECT_EQ(services->count("create WireGuardTunnel$velmarovpn"), 21u);
    EXPECT_EQ(time.sleeps, std::vector<std::chrono::milliseconds>(20, 250ms));

    services->createFailures = 20;
    time.sleeps.clear();
    EXPECT_TRUE(run("up").OK) << "the 21st attempt counts";
}

TEST_F(HelperTest, StartFailureDeletesTheNewService) {
    storeConfig();
    services->startError = Error("Accès refusé.");
    EXPECT_EQ(run("up").Err, "démarrage du tunnel impossible : Accès refusé.");
    // The service was created before its start failed, so "up" has to take it away again and not
    // leave a stopped one behind.
    EXPECT_TRUE(services->services.empty());
}

TEST_F(HelperTest, TunnelStoppingDuringStartReportsItsExitCode) {
    storeConfig();
    // Stopped after a pending state ends the wait at once, without running into the time limit,
    // and the 5 beside it is the exit code that appears in the message.
    services->startStates = {{ServiceState::StartPending, 0}, {ServiceState::Stopped, 5}};
    EXPECT_EQ(run("up").Err, "le tunnel s'est arrêté (code 5). Vérifiez que le pare-feu "
                             "autorise le trafic UDP sortant.");
    EXPECT_TRUE(services->services.empty()) << "no tunnel service remains";
}

TEST_F(HelperTest, TunnelThatNeverRunsTimesOutAfterThirtySeconds) {
    storeConfig();
    // The last state in the list repeats, so a single entry means pending for good.
    services->startStates = {{ServiceState::StartPending, 0}};
    EXPECT_EQ(run("up").Err, "le tunnel met trop de temps à démarrer");
    EXPECT_GE(time.slept, 30s);
    // The limit is looked at between polls of 300 ms, so the wait may run past 30 seconds, but by
    // less than one poll.
    EXPECT_LT(time.slept, 30s + 300ms);
    EXPECT_EQ(services->services.count("WireGuardTunnel$velmarovpn"), 1u) << "left as it is";
}

TEST_F(HelperTest, ManagerAndQueryErrorsPassUnchanged) {
    storeConfig();
    services->connectError = Error("OpenSCManager: accès refusé");
    EXPECT_EQ(run("up").Err, "OpenSCManager: accès refusé");
    EXPECT_EQ(run("down").Err, "OpenSCManager: accès refusé");
    // Each error is cleared before the next one is tried, since connecting comes before querying
    // and an earlier failure would hide a later one.
    services->connectError.reset();
    services->queryError = Error("QueryServiceStatus: handle invalide");
    EXPECT_EQ(run("up").Err, "QueryServiceStatus: handle invalide");
    exeError = Error("GetModuleFileName: échec");
    services->queryError.reset();
    EXPECT_EQ(run("up").Err, "GetModuleFileName: échec");
}

TEST_F(HelperTest, RemoveServiceWaitsAtMostTwentySeconds) {
    storeConfig();
    ASSERT_TRUE(run("up").OK);
    services->stopStates = {{ServiceState::StopPending, 0}};
    // The "up" above may have slept too. Clearing both records makes the bounds below measure the
    // stop alone: 20 seconds in polls of 250 ms, with less than one poll on top.
    time.sleeps.clear();
    time.slept = 0ms;
    EXPECT_TRUE(run("down").OK);
    EXPECT_GE(time.slept, 20s);
    EXPECT_LT(time.slept, 20s + 250ms);
    EXPECT_EQ(services->count("delete"), 1u) << "deleted even when it did not stop";
}

// Nothing to stop or delete counts as done, so both commands can be repeated without an error.
TEST_F(HelperTest, DownAndRemoveSucceedWithNothingThere) {
    EXPECT_TRUE(run("down").OK);
    EXPECT_TRUE(run("remove").OK);
}

TEST_F(HelperTest, RemoveStopsTheTunnelAndDeletesTheConfiguration) {
    storeConfig();
    ASSERT_TRUE(helper->handle("apply", validParams(), false).OK);
    ASSERT_TRUE(run("up").OK);
    EXPECT_TRUE(run("remove").OK);
    EXPECT_TRUE(services->services.empty());
    EXPECT_FALSE(tunnels->saved);
    // The service is already gone here, so the second "remove" gets as far as deleting the
    // configuration, and that error is passed on unchanged.
    tunnels->removeError = Error("Permission denied");
    EXPECT_EQ(run("remove").Err, "Permission denied");
}

TEST_F(HelperTest, LeftoversOfADeadTunnelGoOnlyOnceNoneRuns) {
    struct Case {
        const char* what;
        const char* cmd;
        bool stillRunning; // the old service did not stop within the wait
        std::optional<Error> clearError;
        // How often the command under test tries to clear leftovers. A failed try counts too, so
        // the cases with clearError expect 1.
        int cleared;
        std::string err;
    };
    const Case cases[] = {
        {"down", "down", false, std::nullopt, 1, ""},
        {"remove", "remove", false, std::nullopt, 1, ""},
        {"up clears before the new service", "up", false, std::nullopt, 1, ""},
        {"down reports what stays", "down", false, Error("le périphérique reste en place"), 1,
         "nettoyage du tunnel impossible : le périphérique reste en place"},
        {"remove too", "remove", false, Error("le périphérique reste en place"), 1,
         "nettoyage du tunnel impossible : le périphérique reste en place"},
        {"a service that still runs keeps its settings", "down", true, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New fakes for each case, put in place before makeHelper() so that the new helper picks
        // them up. Counters and scripted errors of the case before cannot carry over.
        services = std::make_shared<FakeServices>();
        tunnels = std::make_shared<FakeTunnels>();
        const auto h = makeHelper();
        storeConfig();
        ASSERT_TRUE(h->handle("up", std::nullopt, false).OK);
        // The "up" just run cleared leftovers itself, and that must not be counted for the command
        // under test.
        tunnels->leftoversCleared = 0;
        services->stopStates = {
            {c.stillRunning ? ServiceState::StopPending : ServiceState::Stopped, 0}};
        // Stop pending alone is not enough for this case: the tunnel must also be seen running
        // after its service was deleted, which is what makes the helper leave its settings alone.
        services->deleteLeavesRunning = c.stillRunning;
        tunnels->clearError = c.clearError;
        HelperResp r = h->handle(c.cmd, std::nullopt, false);
        EXPECT_EQ(r.OK, c.err.empty());
        EXPECT_EQ(r.Err, c.err);
        EXPECT_EQ(tunnels->leftoversCleared, c.cleared);
    }
}

TEST_F(HelperTest, LeftoversGoAtStartWhenNoTunnelRuns) {
    EXPECT_TRUE(helper->clearLeftovers());
    EXPECT_EQ(tunnels->leftoversCleared, 1);
    storeConfig();
    ASSERT_TRUE(run("up").OK);
    EXPECT_TRUE(helper->clearLeftovers());
    // The count went from 1 to 2 through the "up", which clears before it creates its service. The
    // call after it adds nothing because a tunnel runs, yet it still reports success.
    EXPECT_EQ(tunnels->leftoversCleared, 2) << "the running tunnel's settings are its own";
}

struct StatsCase {
    const char* name;
    std::optional<ServiceState> state; // none: no tunnel service
    bool queryFails;
    // A failure here stands for an adapter that cannot be read, an empty vector for an adapter
    // without peers. Both still give Up, with the counters left at zero.
    Result<std::vector<PeerCounters>> peers;
    EngineStats expect;
};

TEST_F(HelperTest, StatsFollowServiceStateAndFirstPeer) {
    // The second peer has values of its own, so a sum over the peers or a pick of the last one
    // would show in the result.
    std::vector<PeerCounters> two{{100, 200, 1797000000}, {7, 8, 9}};
    const StatsCase cases[] = {
        {"no service", std::nullopt, false, two, {}},
        {"stopped", ServiceState::Stopped, false, two, {}},
        {"stop pending", ServiceState::StopPending, false, two, {}},
        {"start pending", ServiceState::StartPending, false, two, {.Starting = true}},
        {"query error", ServiceState::Running, true, two, {}},
        {"running",
         ServiceState::Running,
         false,
         two,
         {.Up = true, .Rx = 100, .Tx = 200, .LastHandshake = 1797000000}},
        {"no adapter", ServiceState::Running, false, fail(std::string("absent")), {.Up = true}},
        {"no peer", ServiceState::Running, false, std::vector<PeerCounters>{}, {.Up = true}},
        {"never handshaked",
         ServiceState::Running,
         false,
         std::vector<PeerCounters>{{5, 6, 0}},
         {.Up = true, .Rx = 5, .Tx = 6}},
    };
    for (const auto& c : cases) {
        services->services.clear();
        services->queryError.reset();
        if (c.state) {
            // Puts the service in place directly, without an "up", so the state comes from the
            // case and no earlier command has used up any of startStates.
            services->services["WireGuardTunnel$velmarovpn"].started = true;
            services->startStates = {{*c.state, 0}};
        }
        if (c.queryFails)
            services->queryError = Error("query");
        tunnels->peerResult = c.peers;
        auto r = run("stats");
        // A failing query is no failed command: "stats" still answers OK, with the default values
        // that also stand for no tunnel.
        EXPECT_TRUE(r.OK) << c.name;
        ASSERT_TRUE(r.Stats) << c.name;
        EXPECT_EQ(*r.Stats, c.expect) << c.name;
    }
}

TEST_F(HelperTest, CommandsRunOneAtATime) {
    storeConfig();
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    // Holds the "up" inside its start call. The test goes on once entered is set, so the "up"
    // surely has its turn before the "hello" thread begins.
    services->onStart = [&] {
        entered.set_value();
        released.wait();
    };
    std::thread upThread([&] { run("up"); });
    entered.get_future().wait();
    std::atomic<bool> helloDone{false};
    // Written by the "hello" thread and read after its join, so a plain bool is enough.
    bool upFinishedFirst = false;
    std::thread helloThread([&] {
        run("hello");
        // The up's last step, its status query, happened before hello ran.
        upFinishedFirst = services->count("query") == 1;
        helloDone = true;
    });
    // Gives "hello" real time to overtake if it could. A slow machine cannot make the check below
    // fail, because release is not set until after it.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(helloDone) << "hello waits behind the running up";
    release.set_value();
    upThread.join();
    helloThread.join();
    EXPECT_TRUE(upFinishedFirst);
}

TEST_F(HelperTest, NoCommandStartsAfterShutdown) {
    helper->shutdown();
    // An empty optional, not an error reply, is how handleInTurn says that the command did not
    // run.
    EXPECT_FALSE(helper->handleInTurn(HelperReq{.Cmd = "hello"}, CommandTurn{}));
}

// While an "up" holds the mutex, commands queue up; `finish` lets the up end. Later starts
// run `later`.
struct BlockedUp {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    // exchange() returns true to the first start alone, so the promise is set once; setting it
    // again would throw.
    std::atomic<bool> first{true};
    std::function<void()> later;
    std::thread up;
    BlockedUp(Helper& helper, FakeServices& services) {
        // The callback stored in the fake points to this object, so the object must stay in place
        // for as long as a command can still start a service.
        services.onStart = [this] {
            if (first.exchange(false)) {
                entered.set_value();
                released.wait();
            } else if (later) {
                later();
            }
        };
        up = std::thread([&helper] { helper.handle("up", std::nullopt, false); });
        // The constructor returns once the "up" is inside its start, so a command sent afterwards
        // is certain to find it running and has to queue.
        entered.get_future().wait();
    }
    // To be called exactly once: a second set_value would throw, and destroying the thread without
    // the join would end the program.
    void finish() {
        release.set_value();
        up.join();
    }
};

// Waits until `n` commands are queued behind the running one.
void waitQueued(Helper& h, size_t n) {
    // Polls for about a second, 500 times 2 ms. The check after it wants the exact number, so one
    // command too many fails as well.
    for (int i = 0; i < 500 && h.queued() < n; ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(h.queued(), n);
}

// Administrators, so that whoever applied the configuration, their commands run.
Caller administrator(char who) {
    return Caller{.identity = std::string("user-") + who, .admin = true};
}

TEST_F(HelperTest, CallersTakeTurnsEachInArrivalOrder) {
    struct Case {
        const char* what;
        std::string arrivals; // the caller of each command, in the order they arrive
        std::string order;    // the commands as they run: caller and its own count
    };
    // The turn passes between callers, not commands. In AAABBBC the first round takes one from
    // each caller, A0 B0 C0; C then has nothing left, so A and B alternate: A1 B1 A2 B2.
    const Case cases[] = {
        {"one caller: arrival order", "AAAAAAAA", "A0 A1 A2 A3 A4 A5 A6 A7"},
        {"sixteen of one delay another's by one at most", "AAAAAAAAAAAAAAAAB",
         "A0 B0 A1 A2 A3 A4 A5 A6 A7 A8 A9 A10 A11 A12 A13 A14 A15"},
        {"three callers in turn", "AAABBBC", "A0 B0 C0 A1 B1 A2 B2"},
    };
    storeConfig();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        services = std::make_shared<FakeServices>();
        const auto h = makeHelper();
        BlockedUp blocked(*h, *services);
        // Each command's label: its caller and the caller's own count.
        std::vector<std::string> labels;
        std::map<char, int> counts;
        for (char who : c.arrivals)
            labels.push_back(who + std::to_string(counts[who]++));
        std::mutex mu;
        std::string order;
        // Each client thread sets its own copy, and a command runs on the thread that sent it. The
        // callback can therefore look up the label of the command now starting without being told.
        thread_local size_t client = 0;
        blocked.later = [&] { // runs on the thread of the command that is running
            std::lock_guard l(mu);
            order += (order.empty() ? "" : " ") + labels[client];
        };
        std::vector<std::thread> clients;
        for (size_t i = 0; i < labels.size(); ++i) {
            // The index is captured by value, because the loop changes i while the thread may
            // still be starting.
            clients.emplace_back([&, i] {
                client = i;
                const CommandTurn turn{.caller = administrator(labels[i][0])};
                EXPECT_TRUE(h->handleInTurn(HelperReq{.Cmd = "up"}, turn));
            });
            waitQueued(*h, clients.size()); // the next one arrives strictly after this one
        }
        blocked.finish();
        for (auto& t : clients)
            t.join();
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(HelperTest, CommandsOfClientsThatGaveUpAreSkipped) {
    storeConfig();
    BlockedUp blocked(*helper, *services);
    struct Case {
        const char* name;
        PipeClock::time_point deadline;
        bool leaves;
        bool runs;
    };
    const auto later = PipeClock::now() + 60s;
    const Case cases[] = {
        {"hung up while waiting", later, true, false},
        {"deadline passed while waiting", PipeClock::now() + 50ms, false, false},
        {"still there", later, false, true},
    };
    // Stays false until all three commands are queued; otherwise the first could leave early and
    // the counts that waitQueued() expects would be wrong.
    std::atomic<bool> leave{false};
    std::vector<std::future<std::optional<HelperResp>>> replies;
    for (const auto& c : cases) {
        replies.push_back(std::async(std::launch::async, [&] {
            CommandTurn turn{.caller = administrator('A'),
                             .deadline = c.deadline,
                             .clientGone = [&] { return c.leaves && leave.load(); }};
            return helper->handleInTurn(HelperReq{.Cmd = "up"}, turn);
        }));
        waitQueued(*helper, replies.size());
    }
    leave = true;
    std::this_thread::sleep_for(300ms); // the short deadline passes, the leaver is noticed
    // Checked while the first "up" is still blocked, so the two can have left only by noticing it
    // during their wait, not when their turn came.
    EXPECT_EQ(helper->queued(), 1u) << "the others left the queue without waiting their turn";
    blocked.finish();
    for (size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(replies[i].get().has_value(), cases[i].runs) << cases[i].name;
    EXPECT_EQ(services->count("start"), 2u) << "the first up and the one still wanted";
}

TEST_F(HelperTest, ShutdownDoesNotWaitBehindTheQueue) {
    storeConfig();
    BlockedUp blocked(*helper, *services);
    std::vector<std::future<std::optional<HelperResp>>> waiting;
    for (int i = 0; i < 20; ++i)
        waiting.push_back(std::async(std::launch::async, [&] {
            return helper->handleInTurn(HelperReq{.Cmd = "up"}, CommandTurn{});
        }));
    waitQueued(*helper, 20);
    // Runs on a thread of its own because shutdown() may wait for the running "up", which ends
    // only with finish() below. The pause lets the shutdown begin first, so that no queued command
    // gets the free turn.
    std::thread stopper([&] { helper->shutdown(); });
    std::this_thread::sleep_for(50ms);
    blocked.finish();
    stopper.join();
    for (auto& w : waiting)
        EXPECT_FALSE(w.get());
    EXPECT_EQ(services->count("start"), 1u) << "only the up that was running";
}

// A reply goes out before the next command's turn: a "hello" queued behind an "up" is never
// answered first.
TEST_F(HelperTest, RepliesLeaveInTheOrderTheirCommandsRan) {
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const char* who) {
        std::lock_guard l(m);
        order.push_back(who);
    };
    CommandTurn first{.caller = Caller{.identity = "uid:1"}, .deliver = [&](const HelperResp&) {
                          // The second command waits by now; it must not overtake this reply.
                          ASSERT_TRUE(eventually([&] { return helper->queued() == 1; }));
                          // Leaves a gap between the second command queuing and this reply being
                          // recorded. If the turn passed on before delivery was over, "second"
                          // would be recorded in that gap and the order would be reversed.
                          std::this_thread::sleep_for(50ms);
                          record("first");
                      }};
    CommandTurn second{.caller = Caller{.identity = "uid:2"},
                       .deliver = [&](const HelperResp&) { record("second"); }};
    std::thread a([&] { (void)helper->handleInTurn(HelperReq{.Cmd = "hello"}, first); });
    ASSERT_TRUE(eventually([&] { return helper->queued() == 0; }));
    std::thread b([&] { (void)helper->handleInTurn(HelperReq{.Cmd = "hello"}, second); });
    a.join();
    b.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(FileTimeTest, ConvertsAfterTheUnixEpochOnly) {
    EXPECT_EQ(unixFromFileTime(0), 0);
    EXPECT_EQ(unixFromFileTime(116444736000000000ull), 0);
    // A file time counts steps of 100 ns, so 10,000,000 make a second. One step less still gives
    // 0, as fractions are cut off and not rounded.
    EXPECT_EQ(unixFromFileTime(116444736000000000ull + 9999999), 0);
    EXPECT_EQ(unixFromFileTime(116444736000000000ull + 10000000), 1);
    // 17,970,000,000,000,000 steps divided by 10,000,000 give 1,797,000,000 seconds, and the 5
    // extra steps are dropped.
    EXPECT_EQ(unixFromFileTime(116444736000000000ull + 17970000000000000ull + 5), 1797000000);
}

} // namespace
} // namespace velmaro::test
