#include "helper/helper.h"

#include <filesystem>
#include <thread>

#include "core/utf8_path.h"
#include "core/version.h"
#include "helper/helper_messages.h"
#include "sys/self_exe.h"
#include "tunnel/endpoint_resolve.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
using namespace std::chrono_literals;

constexpr int kCreateAttempts = 21;
constexpr auto kCreateRetryPause = 250ms;
constexpr auto kRunWait = 30s;
constexpr auto kRunPoll = 300ms;
constexpr auto kStopWait = 20s;
constexpr auto kStopPoll = 250ms;
constexpr char kDisplayName[] = "VELMARO VPN (tunnel)";
// How often a waiting command looks whether its client is still there.
constexpr auto kGoneCheck = 200ms;

std::string stoppedMessage(uint32_t code) {
    std::string t = kMsgStoppedTemplate;
    t.replace(t.find("%d"), 2, std::to_string(code));
    return t;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(utf8Path(path), ec);
}

// Runs `apply` for `caller`, who becomes the owner. The caller is recorded first, so that a
// configuration is never stored under the previous owner's name; that record comes back when
// nothing was stored (an unreadable one excepted: only an administrator got this far, and
// stays recorded).
Status applyAs(const Caller& caller, const StoredOwner& before, OwnerStore& owners,
               const std::function<Status()>& apply) {
    const bool sameOwner = !before.unreadable && before.identity.value_or("") == caller.identity;
    if (!sameOwner)
        if (auto r = owners.save(caller.identity); !r)
            return r;
    Status s = apply();
    if (!s && !sameOwner && !before.unreadable)
        (void)owners.save(before.identity.value_or(""));
    return s;
}
} // namespace

HelperResp Helper::handle(const std::string& cmd, const std::optional<TunnelParams>& params,
                          bool persist) {
    const Caller self = helperItself();
    acquire(self.identity, nullptr);
    HelperResp r = dispatch(self, cmd, params, persist);
    release();
    return r;
}

std::optional<HelperResp> Helper::handleInTurn(const HelperReq& req, const CommandTurn& turn) {
    if (!acquire(turn.caller.identity, &turn))
        return std::nullopt;
    std::optional<HelperResp> r;
    // Looked at once more as the turn comes: the client may have left just now.
    if (PipeClock::now() < turn.deadline && !turn.clientGone())
        r = dispatch(turn.caller, req.Cmd, req.Params, req.Persist);
    if (r && turn.deliver)
        turn.deliver(*r);
    release();
    return r;
}

bool Helper::acquire(const std::string& identity, const CommandTurn* turn) {
    std::unique_lock l(queueMu_);
    if (turn && stopped_)
        return false;
    const uint64_t ticket = nextTicket_++;
    auto& mine = waiting_[identity];
    if (mine.empty())
        rotation_.push_back(identity);
    mine.push_back(ticket);
    for (;;) {
        // A client that left frees its place (and its connection) without waiting its turn.
        const bool gaveUp = turn && (PipeClock::now() >= turn->deadline || turn->clientGone());
        if ((turn && stopped_) || gaveUp) {
            leaveQueue(identity, ticket);
            turnChanged_.notify_all(); // the one behind may be first now
            return false;
        }
        if (!running_ && rotation_.front() == identity && waiting_[identity].front() == ticket)
            break;
        if (turn)
            turnChanged_.wait_until(l, std::min(turn->deadline, PipeClock::now() + kGoneCheck));
        else
            turnChanged_.wait(l);
    }
    // This identity goes behind the others that wait, with the rest of its commands.
    rotation_.pop_front();
    auto& rest = waiting_[identity];
    rest.pop_front();
    if (rest.empty())
        waiting_.erase(identity);
    else
        rotation_.push_back(identity);
    running_ = true;
    return true;
}

void Helper::leaveQueue(const std::string& identity, uint64_t ticket) {
    auto& mine = waiting_[identity];
    std::erase(mine, ticket);
    if (mine.empty()) {
        waiting_.erase(identity);
        std::erase(rotation_, identity);
    }
}

void Helper::release() {
    std::lock_guard l(queueMu_);
    running_ = false;
    turnChanged_.notify_all();
}

size_t Helper::queued() {
    std::lock_guard l(queueMu_);
    size_t n = 0;
    for (const auto& [identity, tickets] : waiting_)
        n += tickets.size();
    return n;
}

void Helper::shutdown() {
    std::unique_lock l(queueMu_);
    stopped_ = true;
    turnChanged_.notify_all();
    turnChanged_.wait(l, [this] { return !running_; });
}

HelperResp Helper::dispatch(const Caller& caller, const std::string& cmd,
                            const std::optional<TunnelParams>& params, bool persist) {
    auto fromStatus = [](const Status& s) {
        HelperResp r;
        r.OK = s.has_value();
        if (!s)
            r.Err = s.error().text;
        return r;
    };
    if (cmd == "hello")
        return HelperResp{.OK = true, .Version = kVersion};
    if (cmd == "stats")
        return HelperResp{.OK = true, .Stats = stats()};
    if (!changesTunnel(cmd))
        return HelperResp{.OK = false, .Err = kMsgUnknownCommand};

    // A state the manager cannot tell counts as a running tunnel.
    auto tunnelRuns = [this] {
        auto state = serviceState();
        return !state || *state != ServiceState::Stopped;
    };
    const StoredOwner owner = d_.owners->load();
    const CommandFacts facts{.command = cmd,
                             .caller = caller,
                             .owner = owner,
                             .configApplied = [this] { return fileExists(d_.configFile()); },
                             .tunnelRuns = tunnelRuns};
    if (!commandAllowed(facts))
        return HelperResp{.OK = false, .Err = kMsgOtherSession};

    if (cmd == "apply")
        return fromStatus(applyAs(caller, owner, *d_.owners, [&] { return apply(params); }));
    if (cmd == "up") {
        Status s = up(persist);
        // Whoever starts a configuration that nobody owns takes it, so that it is not left
        // running for administrators alone to stop.
        if (s && !owner.identity && !owner.unreadable)
            (void)d_.owners->save(caller.identity);
        return fromStatus(s);
    }
    if (cmd == "down")
        return fromStatus(down());
    if (cmd == "persist")
        return fromStatus(this->persist(persist));
    Status s = remove();
    // Nothing of the owner's is left: the tunnel is free for any session.
    const bool recorded = owner.identity || owner.unreadable;
    if (recorded && !fileExists(d_.configFile()) && !tunnelRuns())
        (void)d_.owners->save("");
    return fromStatus(s);
}

Status Helper::apply(const std::optional<TunnelParams>& params) {
    if (!params)
        return fail(kMsgMissingConfig);
    if (auto v = params->Validate(); !v)
        return v;
    auto config = d_.tunnels->parse(params->WgQuick(), kTunnelName);
    if (!config)
        return fail(config.error());
    return d_.tunnels->save(*config);
}

Status Helper::up(bool persist) {
    if (!fileExists(d_.configFile()))
        return fail(kMsgNoStoredConfig);
    auto config = d_.tunnels->load(kTunnelName);
    if (!config)
        return fail(config.error());
    std::optional<LeakBlockPlan> block;
    if (isFullTunnel(*config)) {
        auto plan = planBlock(*config, persist);
        if (!plan)
            return fail(plan.error().wrap(kMsgBlockFailedPrefix));
        block = std::move(*plan);
    }
    auto scm = d_.services->connect();
    if (!scm)
        return fail(scm.error());
    // A block in force stays through the restart: the old tunnel's routes go first, and
    // until the new tunnel runs nothing may leave beside it.
    const bool wasBlocked = d_.blocker->current().has_value();
    removeService(**scm);
    (void)clearLeftovers(**scm); // the new runner tries again before it sets anything up
    if (block) {
        block->fwmark = d_.blocker->freeMark(); // after the old tunnel gave its own back
        if (auto r = d_.blocker->apply(*block); !r)
            return fail(r.error().wrap(kMsgBlockFailedPrefix));
    } else if (wasBlocked) {
        if (auto r = liftBlock(); !r)
            return r;
    }
    Status started = startService(**scm, persist);
    // A first start that failed protected nothing yet: it leaves no block behind.
    if (!started && block && !wasBlocked)
        (void)d_.blocker->lift();
    return started;
}

Status Helper::startService(ServiceManager& scm, bool persist) {
    auto exe = d_.exePath();
    if (!exe)
        return fail(exe.error());

    ServiceSpec spec{.name = tunnelServiceName(),
                     .displayName = kDisplayName,
                     .exePath = *exe,
                     .args = {"--tunnelservice", d_.configFile()},
                     .autoStart = persist,
                     .dependencies = {"Nsi", "TcpIp"}};
    Result<std::unique_ptr<Service>> svc = fail(std::string());
    for (int attempt = 1;; ++attempt) {
        svc = scm.create(spec);
        if (svc || attempt == kCreateAttempts)
            break;
        d_.clock.sleep(kCreateRetryPause);
    }
    if (!svc)
        return fail(svc.error().wrap(kMsgCreateFailedPrefix));
    if (auto s = (*svc)->start(); !s) {
        (void)(*svc)->remove();
        return fail(s.error().wrap(kMsgStartFailedPrefix));
    }
    return waitRunning(scm, **svc);
}

Result<LeakBlockPlan> Helper::planBlock(const WgConfig& c, bool persist) {
    if (c.peers.empty())
        return fail(std::string("point d'accès inconnu"));
    const std::string& endpoint = c.peers[0].endpoint;
    auto addresses = d_.resolveEndpoint(endpoint);
    if (!addresses) {
        // Blocked and without a tunnel, no resolver answers: the addresses of the block in
        // force still lead to the same server.
        auto inForce = d_.blocker->current();
        if (!inForce || inForce->endpointHost != endpoint.substr(0, endpoint.find(':')) ||
            inForce->endpoints.empty())
            return fail(addresses.error());
        addresses = inForce->endpoints;
    }
    return planLeakBlock(c, std::move(*addresses), 0, persist);
}

Status Helper::liftBlock() {
    if (auto r = d_.blocker->lift(); !r)
        return fail(r.error().wrap(kMsgUnblockFailedPrefix));
    return {};
}

void Helper::resumeLeakBlock() {
    auto block = d_.blocker->current();
    if (!block)
        return;
    auto state = serviceState();
    const bool tunnelRuns = state && *state != ServiceState::Stopped;
    if (block->persist || tunnelRuns)
        (void)d_.blocker->apply(*block);
    else
        (void)d_.blocker->lift();
}

void Helper::releaseLeakBlock() {
    if (auto block = d_.blocker->current(); block && !block->persist)
        (void)d_.blocker->lift();
}

Status Helper::waitRunning(ServiceManager&, Service& svc) {
    const auto deadline = d_.clock.now() + kRunWait;
    while (d_.clock.now() < deadline) {
        auto st = svc.query();
        if (!st)
            return fail(st.error());
        if (st->state == ServiceState::Running)
            return {};
        if (st->state == ServiceState::Stopped) {
            (void)svc.remove();
            return fail(stoppedMessage(st->exitCode));
        }
        d_.clock.sleep(kRunPoll);
    }
    return fail(kMsgStartTimeout);
}

void Helper::removeService(ServiceManager& scm) {
    auto svc = scm.open(tunnelServiceName());
    if (!svc)
        return;
    (void)(*svc)->stop();
    const auto deadline = d_.clock.now() + kStopWait;
    while (d_.clock.now() < deadline) {
        auto st = (*svc)->query();
        if (!st || st->state == ServiceState::Stopped)
            break;
        d_.clock.sleep(kStopPoll);
    }
    (void)(*svc)->remove();
}

Status Helper::down() {
    auto scm = d_.services->connect();
    if (!scm)
        return fail(scm.error());
    removeService(**scm);
    // "ok" means nothing of the tunnel is left, also when its runner died without cleaning up.
    Status left = clearLeftovers(**scm);
    // The block goes last: until the tunnel's routes are gone, it keeps traffic off the uplink.
    if (auto r = liftBlock(); !r)
        return r;
    return left;
}

Status Helper::remove() {
    // A manager that cannot be reached is no reason to keep the configuration.
    Status left;
    if (auto scm = d_.services->connect(); scm) {
        removeService(**scm);
        left = clearLeftovers(**scm);
    }
    if (auto r = liftBlock(); !r)
        return r;
    if (auto r = d_.tunnels->remove(kTunnelName); !r && !r.error().notFound)
        return r;
    return left;
}

Status Helper::persist(bool persist) {
    auto scm = d_.services->connect();
    if (!scm)
        return fail(scm.error());
    auto svc = (*scm)->open(tunnelServiceName());
    if (!svc)
        return svc.error().notFound ? Status{} : fail(svc.error()); // the next "up" carries it
    if (auto r = (*svc)->setAutoStart(persist); !r)
        return r;
    // The block goes or stays with the helper's stop by this flag.
    if (auto block = d_.blocker->current(); block && block->persist != persist) {
        block->persist = persist;
        if (auto r = d_.blocker->apply(*block); !r)
            return fail(r.error().wrap(kMsgBlockFailedPrefix));
    }
    return {};
}

Status Helper::clearLeftovers() {
    auto scm = d_.services->connect();
    if (!scm)
        return fail(scm.error());
    return clearLeftovers(**scm);
}

Status Helper::clearLeftovers(ServiceManager& scm) {
    if (auto svc = scm.open(tunnelServiceName()); svc) {
        auto st = (*svc)->query();
        if (!st || st->state != ServiceState::Stopped)
            return {}; // it runs, or may: its settings are its own
    }
    if (auto r = d_.tunnels->clearLeftovers(kTunnelName); !r)
        return fail(r.error().wrap(kMsgLeftoversPrefix));
    return {};
}

Result<ServiceState> Helper::serviceState() {
    auto scm = d_.services->connect();
    if (!scm)
        return fail(scm.error());
    auto svc = (*scm)->open(tunnelServiceName());
    if (!svc)
        return ServiceState::Stopped;
    auto st = (*svc)->query();
    if (!st)
        return fail(st.error());
    return st->state;
}

EngineStats Helper::stats() {
    EngineStats s;
    s.Blocked = d_.blocker->current().has_value();
    auto state = serviceState();
    if (!state || *state == ServiceState::Stopped || *state == ServiceState::StopPending)
        return s;
    s.Up = *state == ServiceState::Running;
    s.Starting = *state == ServiceState::StartPending;
    if (!s.Up)
        return s;
    auto peers = d_.tunnels->peers(kTunnelName);
    if (!peers || peers->empty())
        return s;
    const PeerCounters& p = peers->front();
    s.Rx = p.rx;
    s.Tx = p.tx;
    s.LastHandshake = p.lastHandshake > 0 ? p.lastHandshake : 0;
    return s;
}

HelperDeps systemHelperDeps() {
    HelperDeps d;
    d.services = systemServiceControl();
    d.tunnels = systemTunnelBackend();
    d.exePath = [] { return selfExePath(); };
    d.configFile = [] { return configPath(); };
    d.blocker = systemLeakBlocker();
    d.resolveEndpoint = resolveEndpointAddresses;
    d.owners = ownerFile(ownerPath());
    return d;
}

} // namespace velmaro
