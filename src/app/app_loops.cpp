// Background loops: traffic counters every second, the account status at a pace that follows
// what is happening, and the exit address. Each reads under the lock, does its slow call with
// no lock held, and writes its result under the lock.
#include "app/app.h"

#include <algorithm>

namespace velmaro {

namespace {
using namespace std::chrono_literals;

constexpr auto kStatsPeriod = 1s;
// A tunnel just brought up is asked every 100 ms, for at most 10 s, until its first
// handshake: "on" then shows about as soon as it is true, not up to a second later.
constexpr auto kStatsAwaitingHandshake = 100ms;
constexpr auto kLongestHandshakeWait = 10s;
constexpr auto kRetrySpacing = 15s;
constexpr auto kStatusIdle = 20s;
constexpr auto kStatusBusy = 2500ms;
constexpr auto kStatusRotating = 1s;
constexpr auto kRecentChange = 10s;   // a change request counts as recent ("busy")
constexpr auto kRotatingWindow = 15s; // a change request keeps the fastest status pace
constexpr auto kIpFast = 700ms;
constexpr auto kIpSlow = 5s;
constexpr auto kJustUp = 8s;
constexpr auto kLongestRotation = 25s;

bool within(Moment since, Moment at, std::chrono::milliseconds limit) {
    return isSet(since) && at - since < limit;
}
} // namespace

App::~App() {
    Stop();
    tasks.joinAll();
}

void App::Stop() {
    quit.set();
    kick.trySend(); // the status loop waits on its wake-up signal
    statsKick.trySend();
}

bool App::waitIdle(std::chrono::milliseconds longest) {
    std::unique_lock lock(mu);
    return idle.wait_for(lock, longest, [&] { return phase.empty() && reconnecting == 0; });
}

void App::Start() {
    tasks.spawn([this] { statsLoop(); });
    tasks.spawn([this] { statusLoop(); });
    tasks.spawn([this] { ipLoop(); });
    // On a task of its own: a helper slow to answer must not hold up the window and the tray.
    tasks.spawn([this] { adoptOrConnect(); });
}

void App::adoptOrConnect() {
    bool paired = false, autoConnect = false;
    uint64_t opsBefore = 0;
    {
        std::shared_lock lock(mu);
        paired = sec.has_value();
        autoConnect = settings.AutoConnect || (settings.StayConnected && settings.WasConnected);
        opsBefore = userOps;
    }
    if (!paired)
        return;
    auto running = eng->Stats();
    {
        std::unique_lock lock(mu);
        // The user connected or disconnected while the helper was being asked: theirs is
        // the last word.
        if (userOps != opsBefore)
            return;
        if (running && running->Up) {
            // A tunnel kept up by stay-connected is adopted as it is: its start time is
            // unknown, so the snapshot shows no "since" until it goes down and up again.
            wantUp = true;
            es = *running;
            return;
        }
        // A block held without its tunnel is shown at once, not a second later.
        if (running)
            es.Blocked = running->Blocked;
    }
    if (autoConnect)
        (void)Connect();
}

void App::statsLoop() {
    // Ticks at a fixed pace; a slow engine query delays the next tick instead of queueing.
    // A wake-up (a tunnel just brought up) ticks at once and starts the pace from there.
    auto next = MonoClock::now() + kStatsPeriod;
    for (;;) {
        (void)statsKick.waitUntil(next);
        if (quit.isSet())
            return;
        statsTick();
        const auto period = statsPeriod();
        const auto t = MonoClock::now();
        next = std::clamp(next + period, t, t + period);
    }
}

std::chrono::milliseconds App::statsPeriod() {
    std::shared_lock lock(mu);
    return isSet(awaitHandshake) && monoNow() < awaitHandshake ? kStatsAwaitingHandshake
                                                               : kStatsPeriod;
}

void App::awaitFirstHandshake() {
    {
        std::unique_lock lock(mu);
        awaitHandshake = monoNow() + kLongestHandshakeWait;
    }
    statsKick.trySend();
}

void App::statsTick() {
    auto query = eng->Stats();
    const Moment t = monoNow();
    bool upChanged = false, reconnectDue = false, removalDue = false;
    std::optional<AppEvent> event;
    {
        std::unique_lock lock(mu);
        if (!query) {
            // An unanswered query says nothing about the tunnel (nor about the block, which
            // the helper keeps in the system's firewall): the last answer stands, and the
            // counters of the next answer are measured from the last ones.
            esErr = query.error().text;
            pushSampleLocked({});
            return;
        }
        const bool wasUp = es.Up;
        es = *query;
        esErr.clear();
        if (es.Up && es.LastHandshake > 0)
            awaitHandshake = {};

        Sample rate;
        if (isSet(prevAt) && es.Rx >= prevRx && es.Tx >= prevTx && es.Up) {
            const double elapsed = std::chrono::duration<double>(t - prevAt).count();
            if (elapsed > 0) {
                rate.rx = static_cast<double>(es.Rx - prevRx) / elapsed;
                rate.tx = static_cast<double>(es.Tx - prevTx) / elapsed;
            }
        }
        prevRx = es.Rx;
        prevTx = es.Tx;
        prevAt = t;
        pushSampleLocked(rate);

        if (es.Up && !wasUp)
            upSince = t;
        if (!es.Up)
            upSince = {};
        upChanged = es.Up != wasUp;
        const bool on = tunnelOnLocked();
        event = tunnelEventLocked(lastOn, on);
        lastOn = on;

        // Only the helper's own word that the tunnel is not running brings it up again: a
        // query that failed is no such word, and an "up" now would recreate a running tunnel.
        reconnectDue = wantUp && !es.Up && !es.Starting && phase.empty() && sec &&
                       t - lastRetry > kRetrySpacing && !quit.isSet();
        if (reconnectDue) {
            lastRetry = t;
            ++reconnecting; // under the same lock as the quit's check: see `reconnect`
        }
        // The helper answers again: a tunnel left by a forgetting can go now.
        removalDue = !sec && settings.TunnelToRemove && !pairing && !quit.isSet() &&
                     (!isSet(lastRemoval) || t - lastRemoval > kRetrySpacing);
        if (removalDue)
            lastRemoval = t;
    }
    if (event)
        tell(*event);
    if (upChanged)
        kickStatus();
    if (reconnectDue)
        tasks.spawn([this] { reconnect(); });
    if (removalDue)
        tasks.spawn([this] { removeLeftTunnel(); });
}

void App::pushSampleLocked(Sample rate) {
    samples.push_back(rate);
    if (samples.size() > kMaxSamples)
        samples.erase(samples.begin(), samples.end() - kMaxSamples);
}

// A drop the user did not ask for: not a connect, disconnect or forgetting under way, nor the
// quit action. What comes on again after it without the user connecting came back by itself.
std::optional<AppEvent> App::tunnelEventLocked(bool wasOn, bool on) {
    if (!wantUp)
        dropped = false;
    if (wasOn && !on && wantUp && phase.empty() && !leaving && !quit.isSet()) {
        dropped = true;
        return AppEvent{.kind = AppEventKind::TunnelDropped, .blocked = es.Blocked};
    }
    if (!wasOn && on && dropped) {
        dropped = false;
        return AppEvent{.kind = AppEventKind::TunnelBack};
    }
    return std::nullopt;
}

void App::statusLoop() {
    while (!quit.isSet()) {
        refreshStatus();
        (void)kick.waitFor(statusPeriod());
    }
}

std::chrono::milliseconds App::statusPeriod() {
    std::shared_lock lock(mu);
    const Moment t = monoNow();
    const bool heldRotating = status && status->State.Rotating;
    const bool busy =
        es.Up || es.Starting || !phase.empty() || heldRotating || within(rotAt, t, kRecentChange);
    if (!busy)
        return kStatusIdle;
    if (heldRotating || within(rotAt, t, kRotatingWindow))
        return kStatusRotating;
    return kStatusBusy;
}

void App::refreshStatus() {
    std::shared_ptr<const Client> client;
    {
        std::shared_lock lock(mu);
        client = api;
    }
    if (!client)
        return;
    APIStatus fresh;
    auto result = client->call("status", {}, &fresh);
    bool removed = false;
    {
        std::unique_lock lock(mu);
        // The device was unpaired (or paired again) during the request: its answer is stale.
        if (api != client)
            return;
        if (result) {
            if (!fresh.State.Rotating)
                rotAt = {};
            status = std::move(fresh);
            statusAt = monoNow();
            statusErr.clear();
            errSince = {};
        } else if (result.error().isApiCode("unauthorized")) {
            removed = true;
            statusErr.clear();
        } else {
            statusErr = result.error().text;
            if (!isSet(errSince))
                errSince = monoNow();
        }
    }
    if (removed)
        tasks.spawn([this, token = client->Token] { revoked(token); });
}

void App::ipLoop() {
    while (!quit.waitFor(ipRound())) {
    }
}

std::chrono::milliseconds App::ipRound() {
    bool on = false;
    std::shared_ptr<const Client> client;
    std::chrono::milliseconds period = kIpSlow;
    {
        std::shared_lock lock(mu);
        const Moment t = monoNow();
        on = tunnelOnLocked();
        client = api;
        if (liveIP.empty() || isSet(rotPend) || within(upSince, t, kJustUp))
            period = kIpFast;
    }
    if (!client || !on) {
        std::unique_lock lock(mu);
        liveIP.clear();
        liveIP6.clear();
        rotPend = {};
        return period;
    }
    ipResp reply;
    if (auto r = exitAddressClient(*client)->call("ip", {}, &reply); !r || reply.IP.empty())
        return period;
    std::unique_lock lock(mu);
    if (api != client)
        return period;
    const Moment t = monoNow();
    liveIP = reply.IP;
    liveIP6 = reply.IP6;
    liveAt = t;
    if (isSet(rotPend) && (reply.IP != rotFrom || t - rotPend > kLongestRotation))
        rotPend = {};
    return period;
}

} // namespace velmaro
