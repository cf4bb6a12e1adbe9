// The Linux tunnel service: started by the service-control layer as the tunnel service, it
// sets the tunnel up, reports Running only once the device is configured and up, and keeps it
// until SIGTERM. Failures after the start end the service with an exit code of its own
// (tunnel_exit_codes.h), reported through the status channel; the process itself then ends
// normally. A stop request is honoured during the start too: it is looked for between the
// steps and while the endpoint's name resolves.
#include "tunnel/tunnel_runner.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <future>
#include <memory>
#include <poll.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

#include "sys/service_status_linux.h"
#include "tunnel/config_store.h"
#include "tunnel/dns_linux.h"
#include "tunnel/endpoint_resolve.h"
#include "tunnel/leak_block.h"
#include "tunnel/machine_dir.h"
#include "tunnel/net_record_linux.h"
#include "tunnel/tunnel_exit_codes.h"
#include "tunnel/tunnel_leftovers.h"
#include "tunnel/tunnel_net_linux.h"

namespace velmaro {

namespace {
using namespace std::chrono_literals;

std::string endpointHost(const WgConfig& c) {
    return c.peers[0].endpoint.substr(0, c.peers[0].endpoint.find(':'));
}

bool stopPending(const sigset_t& stopSignals) {
    sigset_t pending;
    sigpending(&pending);
    for (int sig : {SIGTERM, SIGINT})
        if (sigismember(&stopSignals, sig) && sigismember(&pending, sig))
            return true;
    return false;
}

// The resolver can take as long as its timeouts; it works aside, so that a stop request is
// seen meanwhile. Nothing when told to stop (the resolving thread ends with the process).
std::optional<Result<std::string>> resolveUnlessStopped(const std::string& endpoint,
                                                        const sigset_t& stopSignals) {
    auto done = std::make_shared<std::promise<Result<std::string>>>();
    auto result = done->get_future();
    std::thread([done, endpoint] {
        auto all = resolveEndpointAddresses(endpoint);
        done->set_value(all ? Result<std::string>(all->front()) : fail(all.error()));
    }).detach();
    while (result.wait_for(50ms) != std::future_status::ready)
        if (stopPending(stopSignals))
            return std::nullopt;
    return result.get();
}

// Up to a second for a stop signal, returning early when `watched` (if any) becomes readable.
// True when told to stop.
bool waitForStop(const sigset_t& stopSignals, int signals, int watched) {
    if (signals < 0) {
        timespec second{1, 0};
        return ::sigtimedwait(&stopSignals, nullptr, &second) > 0;
    }
    pollfd fds[2] = {{.fd = signals, .events = POLLIN}, {.fd = watched, .events = POLLIN}};
    if (::poll(fds, watched >= 0 ? 2 : 1, 1000) <= 0 || !(fds[0].revents & POLLIN))
        return false;
    signalfd_siginfo info{};
    return ::read(signals, &info, sizeof info) == sizeof info;
}

// Waits for a stop signal while watching the device and keeping the DNS in place. True when
// told to stop.
bool runUntilStopped(TunnelDevice& dev, TunnelDns& dns, const sigset_t& stopSignals) {
    // The stop signals as a descriptor, so that one wait covers them and the DNS watch.
    int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{signals};
    for (;;) {
        if (waitForStop(stopSignals, signals, dns.watchFd()))
            return true;
        dns.keep();
        if (!dev.healthy())
            return false;
    }
}

uint32_t runTunnel(const std::string& path, ServiceReporter& reporter, const sigset_t& stop) {
    auto config = loadConfig(path);
    if (!config)
        return kTunnelExitLoadConfig;
    // What a runner before us left when it was killed; the helper starts no second runner, so
    // that one is gone.
    (void)clearTunnelLeftovers(config->name);
    NetRecord record(netRecordPath(config->name));
    TunnelDevice dev(config->name, record);
    TunnelDns dns(record);
    // Each step's failure code; a stop request between two steps ends the start cleanly.
    uint32_t code = kTunnelExitOk;
    auto step = [&](uint32_t failCode, auto&& run) {
        if (stopPending(stop))
            return false;
        if (run())
            return true;
        code = failCode;
        return false;
    };
    // A full tunnel starts behind the helper's leak block, which lets exactly the endpoint
    // address it resolved through, and DNS only through the tunnel: that address is used, not
    // a lookup of our own, and the firewall mark it was made for.
    std::string endpoint;
    unsigned mark = 0;
    if (auto block = readLeakBlockRecord(); block && isFullTunnel(*config) &&
                                            !config->peers.empty() && !block->endpoints.empty() &&
                                            block->endpointHost == endpointHost(*config)) {
        endpoint = block->endpoints.front();
        mark = block->fwmark;
    }
    bool started =
        step(kTunnelExitCreateAdapter, [&] { return bool(dev.create()); }) &&
        step(kTunnelExitResolveEndpoint,
             [&] {
                 if (config->peers.empty() || config->peers[0].endpoint.empty() ||
                     !endpoint.empty())
                     return true;
                 auto ep = resolveUnlessStopped(config->peers[0].endpoint, stop);
                 if (!ep)
                     return true; // the next step sees the stop request
                 if (!*ep)
                     return false;
                 endpoint = **ep;
                 return true;
             }) &&
        step(kTunnelExitSetConfig, [&] { return bool(dev.configure(*config, endpoint, mark)); }) &&
        step(kTunnelExitBringUp, [&] { return bool(dev.bringUp(*config)); }) &&
        step(kTunnelExitSetNetConfig, [&] { return bool(dev.addRoutes()); }) &&
        step(kTunnelExitFirewall, [&] { return bool(dev.addFullTunnel()); }) &&
        step(kTunnelExitSetNetConfig, [&] { return bool(dns.apply(config->name, config->dns)); }) &&
        !stopPending(stop);
    if (!started) {
        dev.teardown();
        return code;
    }

    reporter.report(ServiceState::Running);
    bool told = runUntilStopped(dev, dns, stop);
    reporter.report(ServiceState::StopPending);
    dev.teardown();
    return told ? kTunnelExitOk : kTunnelExitAdapterLost;
}
} // namespace

Status runTunnelRunner(const std::string& configFile) {
    const std::string name = tunnelNameFromPath(configFile);
    if (name.empty())
        return fail(std::string("nom de tunnel invalide"));
    // Blocked before anything else, so that a stop request always finds the runner ready.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    // A program that ends before reading all we give it must not end us in the middle of
    // the setup: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);

    auto reporter = ServiceReporter::forService(kTunnelServicePrefix + name);
    if (!reporter)
        return fail(reporter.error());
    reporter->report(ServiceState::StartPending);
    uint32_t code = runTunnel(configFile, *reporter, stop);
    reporter->report(ServiceState::Stopped, code);
    return {};
}

} // namespace velmaro
