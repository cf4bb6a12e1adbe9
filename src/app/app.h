// The single controller of the interface process: it owns what the interface shows and
// publishes it as one JSON snapshot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/client.h"
#include "app/app_events.h"
#include "core/clock.h"
#include "core/signals.h"
#include "core/task_group.h"
#include "diag/diag.h"
#include "pipe/engine.h"
#include "pipe/pipe_client.h"
#include "store/store.h"

namespace velmaro {

struct Sample {
    double rx = 0; // bytes per second
    double tx = 0;
};

struct platformHooks {
    std::function<Status(bool)> setAutostart; // may be empty
    // The events a desktop notification reports; may be empty. Called with no lock held, from
    // the App's tasks and the API's threads: it must not wait.
    std::function<void(const AppEvent&)> event;
    // The window's word on whether it has the focus, with each of its state polls; may be empty.
    std::function<void(bool)> windowFocus;
};

// The tests' way into the App's private state; defined by the test code only.
struct AppTestAccess;

class App {
public:
    App(std::shared_ptr<Engine> eng, std::shared_ptr<Store> st, platformHooks hooks);
    // Signals the loops and waits for every task of this App (each finishes its current call).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The snapshot every reader (page, tray, quit action) receives; its members are listed in
    // src/app/README.md.
    nlohmann::json State();
    std::string dnsAddr();
    bool stayConnected();
    void kickStatus() { kick.trySend(); }
    // Signals the loops to end at their next wait; work under way finishes first. From here
    // on Connect is refused and no automatic reconnection sends anything.
    void Stop();
    // Waits, at most `longest`, until no Connect, Disconnect or automatic reconnection runs;
    // false when the time ran out.
    bool waitIdle(std::chrono::milliseconds longest);
    // A tunnel of this App may be up or starting, or the block holds: a "down" is worth
    // sending at the quit. True whenever paired, since an "up" that the helper still runs
    // (its reply lost to the pipe's deadline, say) shows in no statistics yet.
    bool mayHoldTunnel();

    // User operations (each returns its French error text on failure).
    Status Connect();
    Status Disconnect();
    Status Rotate();
    Status SetProfile(const std::string& profile);
    Status SetSettings(const nlohmann::json& changes);
    Status Pair(const std::string& code);
    Status Unpair();

    // A connection test's lines, as the page received them: a failed line is reported.
    void connectionTested(const std::vector<DiagResult>& lines);
    // Passes the window's focus report on (platformHooks::windowFocus).
    void windowFocus(bool focused);

    // Background work: starts the three loops and, on a task too, the adoption of a running
    // tunnel or the automatic connection when the settings ask for it. Returns at once.
    void Start();

private:
    friend struct AppTestAccess;
    friend std::shared_ptr<App> newApp(std::shared_ptr<Engine>, std::shared_ptr<Store>,
                                       platformHooks);

    // Internal steps shared by the operations and the loops.
    Status pairDevice(const std::string& code); // Pair after its claim
    Status tunnelUp();
    void reconnect();
    void refreshStatus();
    void refreshParams();
    // Forgets the device whose token is `token`, and no other: a device unpaired or replaced
    // since the caller looked is left as it is.
    void revoked(const std::string& token);
    // Returns the helper's failure to stop or remove the tunnel (the device is forgotten
    // anyway, and the removal retried).
    Status forget(const std::string& token, const std::string& newNotice);
    // One more try at the removal a forgetting left owed, while unpaired.
    void removeLeftTunnel();
    // Hands an event to platformHooks::event; caller holds no lock.
    void tell(const AppEvent& e) const;
    // Caller holds `mu`: the device `token` is the paired one and no forgetting of it has begun.
    [[nodiscard]] bool stillPairedLocked(const std::string& token) const;
    // Saves the settings as they are in memory now. Saves run one at a time, so the file
    // ends with the latest state even when two operations finish together.
    Status saveSettings();

    // The loops, and one round of each, so that tests can drive the rounds on a fixed clock.
    void adoptOrConnect();
    void statsLoop();
    void statusLoop();
    void ipLoop();
    void statsTick();
    // The drop or return that one statistics tick saw, if any (caller holds `mu`).
    std::optional<AppEvent> tunnelEventLocked(bool wasOn, bool on);
    std::chrono::milliseconds ipRound();
    [[nodiscard]] std::chrono::milliseconds statusPeriod();
    [[nodiscard]] std::chrono::milliseconds statsPeriod();
    // After an "up": the statistics at once, then at the fast pace until the first handshake.
    void awaitFirstHandshake();

    // Caller holds `mu` for writing: one sample more, the oldest beyond the history dropped.
    void pushSampleLocked(Sample rate);

    // Caller holds `mu` (read or write).
    // The helper holds the leak block while the tunnel does not run: nothing gets out at all.
    [[nodiscard]] bool blockedLocked() const { return es.Blocked && !es.Up; }
    [[nodiscard]] bool tunnelOnLocked() const;
    [[nodiscard]] bool tunnelOnLocked(Stamp now) const;
    // The snapshot's "tunnel" object for the tunnel state `state`.
    [[nodiscard]] nlohmann::json tunnelLocked(const std::string& state) const;

    // The App's state, guarded by `mu` unless noted.
    mutable std::shared_mutex mu;
    const std::shared_ptr<Engine> eng; // not guarded: never changes
    const std::shared_ptr<Store> st;   // not guarded: never changes
    Settings settings;
    std::optional<Secret> sec;
    std::shared_ptr<const Client> api;
    std::optional<APIStatus> status;
    Moment statusAt{};
    std::string statusErr;
    EngineStats es;
    std::string esErr;
    std::vector<Sample> samples;
    uint64_t prevRx = 0, prevTx = 0;
    Moment prevAt{};
    std::string phase;
    std::string phaseErr;
    std::string notice;
    bool wantUp = false;
    bool dropped = false; // went off unasked and is not on again yet
    bool lastOn = false;  // on, as the last answered statistics saw it
    Moment upSince{};
    Moment rotAt{};
    std::string liveIP, liveIP6;
    Moment liveAt{};
    std::string rotFrom;
    Moment rotPend{};
    Moment errSince{};
    Moment lastRetry{};
    int reconnecting = 0;                 // automatic reconnections under way
    uint64_t userOps = 0;                 // Connect and Disconnect calls begun
    bool pairing = false;                 // a Pair is under way
    std::optional<std::string> unpairing; // token of the device an explicit Unpair releases
    std::optional<std::string> leaving;   // token of the device being forgotten
    std::condition_variable_any idle;     // phase cleared or a reconnection ended
    WakeSignal kick;                      // not guarded
    WakeSignal statsKick;                 // not guarded: wakes the statistics loop
    Moment awaitHandshake{};              // fast statistics until then, or a handshake
    StopSignal quit;                      // not guarded
    const platformHooks hooks;            // not guarded: never changes
    std::mutex saveMu;                    // orders the settings saves; never taken under `mu`
    // Orders the device secret's writes and deletion with the look at `sec` before each;
    // taken before `mu`, never under it.
    std::mutex secretMu;
    // Orders a retried removal with a pairing's "apply"; taken before the others.
    std::mutex removalMu;
    Moment lastRemoval{}; // the last retried removal

    // Replaceable clocks and tunnel listing, so that tests can fix or step time and fix the
    // conflicts. `now` gives dates (the snapshot's, the handshake's age); `monoNow` every
    // interval and deadline (core/clock.h).
    std::function<Stamp()> now = [] { return WallClock::now(); };
    std::function<Moment()> monoNow = [] { return MonoClock::now(); };
    std::function<std::vector<std::string>()> listOtherTunnels;
    // The exit-address loop's client for one request; tests substitute a fake account side.
    std::function<std::shared_ptr<const Client>(const Client&)> exitAddressClient =
        newExitAddressClient;

    // Last member: destroyed first, so every task ends before the state it uses.
    TaskGroup tasks;
};

std::shared_ptr<App> newApp(std::shared_ptr<Engine> eng, std::shared_ptr<Store> st,
                            platformHooks hooks);

// True when dotted version a is strictly newer than b (three numeric parts at most).
bool newer(const std::string& a, const std::string& b);

inline constexpr size_t kMaxSamples = 300;
inline constexpr size_t kSnapshotSamples = 120;
// The longest a Connect can run: the parameter refresh's account exchange, then the engine's
// Apply and Up, each allowed the pipe's wait for a free instance and its reply deadline.
inline constexpr std::chrono::milliseconds kLongestConnect =
    kCallLimit + 2 * (kPipeBusyWait + kPipeDeadline) + std::chrono::seconds(10);
inline constexpr char kNotPaired[] = "Cet appareil n'est pas encore associé.";
inline constexpr char kBusy[] = "Une opération est déjà en cours.";
inline constexpr char kQuitting[] = "VELMARO VPN est en train de se fermer.";
// The snapshot's "block_notice", also the tray's tooltip while blocked.
inline constexpr char kBlockedNotice[] = "Trafic bloqué : la connexion VPN est interrompue.";

} // namespace velmaro
