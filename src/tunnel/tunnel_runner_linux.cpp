// The Linux tunnel service: started by the service-control layer as the tunnel service, it
// sets the tunnel up, reports Running only once the device is configured and up, and keeps it
// until SIGTERM. Failures after the start end the service with an exit code of its own
// (tunnel_exit_codes.h), reported through the status channel; the process itself then ends
// normally.
#include "tunnel/tunnel_runner.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <netdb.h>
#include <sys/socket.h>

#include "sys/service_status_linux.h"
#include "tunnel/config_store.h"
#include "tunnel/dns_linux.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_exit_codes.h"
#include "tunnel/tunnel_net_linux.h"

namespace velmaro {

namespace {
// "host:port" with the host resolved to an address; IPv4 preferred, as the endpoint rules
// allow only IPv4 addresses and names.
Result<std::string> resolveEndpoint(const std::string& endpoint) {
    size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos)
        return fail(std::string("point d'accès invalide"));
    std::string host = endpoint.substr(0, colon), port = endpoint.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return endpoint;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0 || !res)
        return fail(std::string("résolution de ") + host + " : " + gai_strerror(rc));
    std::string best;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char buf[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST))
            continue;
        if (a->ai_family == AF_INET) {
            best = std::string(buf) + ":" + port;
            break;
        }
        if (best.empty())
            best = "[" + std::string(buf) + "]:" + port;
    }
    ::freeaddrinfo(res);
    if (best.empty())
        return fail(std::string("résolution de ") + host + " impossible");
    return best;
}

// Waits for a stop signal while watching the device. True when told to stop.
bool runUntilStopped(TunnelDevice& dev, const sigset_t& stopSignals) {
    for (;;) {
        timespec second{1, 0};
        if (::sigtimedwait(&stopSignals, nullptr, &second) > 0)
            return true;
        if (!dev.healthy())
            return false;
    }
}

uint32_t runTunnel(const std::string& path, ServiceReporter& reporter, const sigset_t& stop) {
    auto config = loadConfig(path);
    if (!config)
        return kTunnelExitLoadConfig;
    TunnelDevice dev(config->name);
    TunnelDns dns;
    auto fail = [&](uint32_t code) {
        dns.restore();
        dev.teardown();
        return code;
    };
    if (!dev.create())
        return fail(kTunnelExitCreateAdapter);
    std::string endpoint;
    if (!config->peers.empty() && !config->peers[0].endpoint.empty()) {
        auto ep = resolveEndpoint(config->peers[0].endpoint);
        if (!ep)
            return fail(kTunnelExitResolveEndpoint);
        endpoint = *ep;
    }
    if (!dev.configure(*config, endpoint))
        return fail(kTunnelExitSetConfig);
    if (!dev.bringUp(*config))
        return fail(kTunnelExitBringUp);
    if (!dev.addRoutes(*config))
        return fail(kTunnelExitSetNetConfig);
    if (!dev.addFullTunnel(*config))
        return fail(kTunnelExitFirewall);
    if (!dns.apply(config->name, config->dns))
        return fail(kTunnelExitSetNetConfig);

    reporter.report(ServiceState::Running);
    bool told = runUntilStopped(dev, stop);
    reporter.report(ServiceState::StopPending);
    dns.restore();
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

    auto reporter = ServiceReporter::forService(kTunnelServicePrefix + name);
    if (!reporter)
        return fail(reporter.error());
    reporter->report(ServiceState::StartPending);
    uint32_t code = runTunnel(configFile, *reporter, stop);
    reporter->report(ServiceState::Stopped, code);
    return {};
}

} // namespace velmaro
