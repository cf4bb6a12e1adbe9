// The helper's command logic: one command at a time over the platform's service manager and
// tunnel library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/tunnel_params.h"
#include "helper/command_access.h"
#include "helper/owner_store.h"
#include "helper/service_control.h"
#include "pipe/engine.h"
#include "pipe/pipe_protocol.h"
#include "pipe/pipe_transport.h"
#include "tunnel/leak_block.h"
#include "tunnel/tunnel_backend.h"

namespace velmaro {

// Time as the helper's waits see it; tests pass a fake to run the waits instantly.
struct HelperClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

struct HelperDeps {
    std::shared_ptr<ServiceControl> services;
    std::shared_ptr<TunnelBackend> tunnels;
    std::function<Result<std::string>()> exePath; // the running executable
    std::function<std::string()> configFile;      // where the stored configuration lives
    std::shared_ptr<LeakBlocker> blocker;         // the leak block of full tunnels
    // The endpoint's addresses ("a.b.c.d:port"), IPv4 first.
    std::function<Result<std::vector<std::string>>(const std::string&)> resolveEndpoint;
    HelperClock clock;
    // Who applied the stored configuration (the real helper: a file beside it).
    std::shared_ptr<OwnerStore> owners = ownerInMemory();
};

// The deps of the real helper on this platform.
HelperDeps systemHelperDeps();

// What a command waiting for its turn knows of its connection. A command whose client gave up
// (its deadline passed, or it hung up) is not run: nobody would read its reply, and an "up"
// would restart the tunnel for nothing.
struct CommandTurn {
    // Decides what the command may change, and which queue it waits in.
    Caller caller;
    PipeClock::time_point deadline = PipeClock::time_point::max();
    // Asked while the command waits and once more when its turn has come.
    std::function<bool()> clientGone = [] { return false; };
    // Given the reply while the command still holds its turn, so that replies leave in the
    // order their commands ran (a "hello" queued behind an "up" is never answered first).
    std::function<void(const HelperResp&)> deliver;
};

class Helper {
public:
    explicit Helper(HelperDeps deps) : d_(std::move(deps)) {}

    // Runs one command under the helper mutex and gives the reply; the caller is the helper
    // itself (see `helperItself`).
    HelperResp handle(const std::string& cmd, const std::optional<TunnelParams>& params,
                      bool persist);
    // As `handle` for a command of a connection, on behalf of its caller (command_access.h):
    // the callers take turns, each one's commands in the order they arrived, and nothing comes
    // back (the connection then closes without a reply) once `shutdown` was called or when
    // the client gave up before the command's turn came.
    std::optional<HelperResp> handleInTurn(const HelperReq& req, const CommandTurn& turn);
    // Refuses every later command and those still waiting, then waits for the running one.
    void shutdown();
    // How many commands wait for their turn.
    size_t queued();

    // The commands; callers hold the mutex (through `handle`).
    Status apply(const std::optional<TunnelParams>& params);
    Status up(bool persist);
    Status down();
    Status remove();
    // Whether the tunnel starts with the system, changed without restarting it.
    Status persist(bool persist);
    EngineStats stats();
    Result<ServiceState> serviceState();
    void removeService(ServiceManager& scm);
    // Takes back what a tunnel service that died left in the system (see
    // tunnel_leftovers.h), unless one still runs. Also called once at the helper's start.
    Status clearLeftovers();
    // At the helper's start, before a persistent tunnel is brought back: the recorded leak
    // block is put (back) in place for a tunnel that runs or starts with the system; that of a
    // tunnel that died with nobody to bring it back is lifted with its other leftovers.
    void resumeLeakBlock();
    // At the helper's stop: the block goes unless the tunnel starts with the system.
    void releaseLeakBlock();

private:
    Status clearLeftovers(ServiceManager& scm);
    HelperResp dispatch(const Caller& caller, const std::string& cmd,
                        const std::optional<TunnelParams>& params, bool persist);
    Status waitRunning(ServiceManager& scm, Service& svc);
    // Creates and starts the tunnel service, and waits for it to run.
    Status startService(ServiceManager& scm, bool persist);
    // The leak block for a full tunnel `c`: its endpoint resolved now (while a running tunnel
    // still carries DNS), else the addresses of the block in force for the same host.
    Result<LeakBlockPlan> planBlock(const WgConfig& c, bool persist);
    Status liftBlock();

    // The helper mutex, handed to the waiting identities in turn, and within one identity in
    // arrival order: one user's many commands delay another's by one command at most. Without
    // a turn, stops are ignored.
    bool acquire(const std::string& identity, const CommandTurn* turn);
    void release();
    void leaveQueue(const std::string& identity, uint64_t ticket);

    HelperDeps d_;
    std::mutex queueMu_;
    std::condition_variable turnChanged_;
    std::map<std::string, std::deque<uint64_t>> waiting_; // tickets per identity, oldest first
    std::deque<std::string> rotation_; // identities with waiting commands, next served first
    uint64_t nextTicket_ = 0;
    bool running_ = false;
    bool stopped_ = false;
};

} // namespace velmaro
