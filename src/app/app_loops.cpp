// Background loops: traffic counters every second, the account status at a pace that follows
// what is happening, and the exit address. Each reads under the lock, does its slow call with
// no lock held, and writes its result under the lock.
#include "app/app.h"

namespace velmaro {

namespace {
using namespace std::chrono_literals;

constexpr auto kStatsPeriod = 1s;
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

bool within(Stamp since, Stamp at, std::chrono::milliseconds limit) {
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
}

bool App::waitIdle(std::chrono::milliseconds longest) {
    std::unique_lock lock(mu);
    return idle.wait_for(lock, longest, [&] { return phase.empty() && reconnecting == 0; });
}

void App::Start() {
    tasks.spawn([this] { statsLoop(); });
    tasks.spawn([this] { statusLoop(); });
    tasks.spawn([this] { ipLoop(); });

    bool paired = false, autoConnect = false;
    {
        std::shared_lock lock(mu);
        paired = sec.has_value();
        autoConnect = settings.AutoConnect || (settings.StayConnected && settings.WasConnected);
    }
    if (!paired)
        return;
    // A tunnel kept up by stay-connected is adopted as it is: its start time is unknown, so
    // the snapshot shows no "since" until it goes down and up again.
    auto running = eng->Stats();
    if (running && running->Up) {
        std::unique_lock lock(mu);
        wantUp = true;
        es = *running;
        return;
    }
    if (running) {
        // A block held without its tunnel is shown at once, not a second later.
        std::unique_lock lock(mu);
        es.Blocked = running->Blocked;
    }
    if (autoConnect)
        tasks.spawn([this] { (void)Connect(); });
}

void App::statsLoop() {
    // Ticks at a fixed pace; a slow engine query delays the next tick instead of queueing.
    auto next = std::chrono::steady_clock::now() + kStatsPeriod;
    while (!quit.waitUntil(next)) {
        statsTick();
        next += kStatsPeriod;
        if (auto t = std::chrono::steady_clock::now(); next < t)
            next = t;
    }
}

void App::statsTick() {
    auto query = eng->Stats();
    const Stamp t = now();
    bool upChanged = false, reconnectDue = false;
    std::optional<AppEvent> event;
    {
        std::unique_lock lock(mu);
        const bool wasUp = es.Up;
        // On as the previous tick saw it, at its own time.
        const bool wasOn = isSet(prevAt) && tunnelOnLocked(prevAt);
        const bool wasBlocked = es.Blocked;
        es = query ? *query : EngineStats{};
        esErr = query ? "" : query.error().text;
        // An unanswered query says nothing about the block, which the helper keeps in the
        // system's firewall: the last answer stands until the helper answers again.
        if (!query)
            es.Blocked = wasBlocked;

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
        samples.push_back(rate);
        if (samples.size() > kMaxSamples)
            samples.erase(samples.begin(), samples.end() - kMaxSamples);

        if (es.Up && !wasUp)
            upSince = t;
        if (!es.Up)
            upSince = {};
        upChanged = es.Up != wasUp;
        event = tunnelEventLocked(wasOn, tunnelOnLocked(t));

        reconnectDue = wantUp && !es.Up && !es.Starting && phase.empty() && sec &&
                       t - lastRetry > kRetrySpacing && !quit.isSet();
        if (reconnectDue)
            lastRetry = t;
    }
    if (event)
        tell(*event);
    if (upChanged)
        kickStatus();
    if (reconnectDue)
        tasks.spawn([this] { reconnect(); });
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
    const Stamp t = now();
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
            statusAt = now();
            statusErr.clear();
            errSince = {};
        } else if (result.error().isApiCode("unauthorized")) {
            removed = true;
            statusErr.clear();
        } else {
            statusErr = result.error().text;
            if (!isSet(errSince))
                errSince = now();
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
        const Stamp t = now();
        on = tunnelOnLocked(t);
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
    const Stamp t = now();
    liveIP = reply.IP;
    liveIP6 = reply.IP6;
    liveAt = t;
    if (isSet(rotPend) && (reply.IP != rotFrom || t - rotPend > kLongestRotation))
        rotPend = {};
    return period;
}

} // namespace velmaro
