// The helper's command logic: one command at a time over the platform's service manager and
// tunnel library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/tunnel_params.h"
#include "helper/service_control.h"
#include "pipe/engine.h"
#include "pipe/pipe_protocol.h"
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
    HelperClock clock;
};

// The deps of the real helper on this platform.
HelperDeps systemHelperDeps();

class Helper {
public:
    explicit Helper(HelperDeps deps) : d_(std::move(deps)) {}

    // Runs one command under the helper mutex and gives the reply.
    HelperResp handle(const std::string& cmd, const std::optional<TunnelParams>& params,
                      bool persist);
    // As `handle`, but nothing once `shutdown` was called (the connection then closes).
    std::optional<HelperResp> handleUnlessStopped(const std::string& cmd,
                                                  const std::optional<TunnelParams>& params,
                                                  bool persist);
    // Waits for the running command to finish and refuses every later one.
    void shutdown();

    // The commands; callers hold the mutex (through `handle`).
    Status apply(const std::optional<TunnelParams>& params);
    Status up(bool persist);
    Status down();
    Status remove();
    EngineStats stats();
    Result<ServiceState> serviceState();
    void removeService(ServiceManager& scm);
    // Takes back what a tunnel service that died left in the system (see
    // tunnel_leftovers.h), unless one still runs. Also called once at the helper's start.
    Status clearLeftovers();

private:
    Status clearLeftovers(ServiceManager& scm);
    HelperResp dispatch(const std::string& cmd, const std::optional<TunnelParams>& params,
                        bool persist);
    Status waitRunning(ServiceManager& scm, Service& svc);

    HelperDeps d_;
    std::mutex mu_;
    bool stopped_ = false;
};

} // namespace velmaro
