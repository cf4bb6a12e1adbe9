// The Windows tunnel service: run by the service control manager as
// "WireGuardTunnel$<name>", it brings the adapter up through wireguard.dll, gives the interface
// its addresses, routes and DNS, reports Running only then, and takes everything down again
// when told to stop. A failure after the start ends the service with an exit code of its own
// (tunnel_exit_codes.h) and a line in the runner's log.
#include "tunnel/tunnel_runner.h"

#include <memory>

#include "core/wide_windows.h"
#include "sys/service_host_windows.h"
#include "tunnel/config_store.h"
#include "tunnel/endpoint_pin.h"
#include "tunnel/endpoint_windows.h"
#include "tunnel/ip_helper_windows.h"
#include "tunnel/leak_block.h"
#include "tunnel/machine_dir.h"
#include "tunnel/runner_log_windows.h"
#include "tunnel/tunnel_exit_codes.h"
#include "tunnel/wg_driver_block_windows.h"
#include "tunnel/wireguard_nt_windows.h"

namespace velmaro {

namespace {
constexpr wchar_t kTunnelType[] = L"WireGuard";
constexpr DWORD kStartHintMs = 30000;
constexpr DWORD kStopHintMs = 15000;
constexpr char kLogFile[] = "log.bin";

// The same adapter GUID for the same tunnel name at every start, so that Windows keeps one
// network profile for it instead of making a new one per connection. Two FNV-1a passes give
// the 128 bits; the GUID only has to be stable, not secret.
GUID adapterGuid(const std::string& name) {
    auto fnv = [&](uint64_t h) {
        for (unsigned char c : "velmaro-vpn adapter " + name) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return h;
    };
    const uint64_t hi = fnv(0xcbf29ce484222325ull), lo = fnv(0x84222325cbf29ce4ull);
    GUID g{};
    g.Data1 = static_cast<unsigned long>(hi >> 32);
    g.Data2 = static_cast<unsigned short>(hi >> 16);
    // A name-based GUID (RFC 4122 version 5 layout).
    g.Data3 = static_cast<unsigned short>((hi & 0x0fff) | 0x5000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(lo >> (56 - 8 * i));
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3f) | 0x80);
    return g;
}

void logError(const std::string& what, const Error& e) {
    runner_log::write("erreur : " + what + " : " + e.text);
}

struct AdapterCloser {
    const wg::Api* api;
    void operator()(wg::AdapterOpaque* a) const { api->CloseAdapter(a); }
};
using Adapter = std::unique_ptr<wg::AdapterOpaque, AdapterCloser>;

uint32_t runTunnel(const std::string& path, ServiceContext& ctx) {
    ctx.reportStartPending(kStartHintMs);
    auto config = loadConfig(path);
    if (!config) {
        logError("configuration", config.error());
        return kTunnelExitLoadConfig;
    }
    auto api = wg::api();
    if (!api) {
        logError("pilote", api.error());
        return kTunnelExitCreateAdapter;
    }
    const wg::Api& w = **api;
    w.SetLogger(&runner_log::driverLogger);

    const GUID guid = adapterGuid(config->name);
    Adapter adapter(w.CreateAdapter(widen(config->name).c_str(), kTunnelType, &guid),
                    AdapterCloser{&w});
    if (!adapter) {
        logError("création de l'adaptateur", lastWin32Error());
        return kTunnelExitCreateAdapter;
    }
    if (DWORD v = w.GetRunningDriverVersion())
        runner_log::write("pilote " + std::to_string(v >> 16) + "." + std::to_string(v & 0xffff));
    w.SetAdapterLogging(adapter.get(), wg::AdapterLogOn);
    ctx.reportStartPending(kStartHintMs);

    // A full tunnel under a leak block takes the address the block lets through.
    const std::optional<std::string> pinned = pinnedEndpoint(*config, readLeakBlockRecord());
    std::vector<SOCKADDR_INET> endpoints;
    for (const auto& p : config->peers) {
        SOCKADDR_INET none{};
        none.si_family = AF_UNSPEC;
        if (p.endpoint.empty()) {
            endpoints.push_back(none);
            continue;
        }
        const bool first = endpoints.empty();
        auto ep = resolveEndpoint(first && pinned ? *pinned : p.endpoint);
        if (!ep) {
            logError("point d'accès", ep.error());
            return kTunnelExitResolveEndpoint;
        }
        runner_log::write("point d'accès " + endpointText(*ep) +
                          (first && pinned ? " (blocage des fuites)" : ""));
        endpoints.push_back(*ep);
    }
    {
        auto block = driverBlockFor(*config, endpoints);
        if (!block) {
            logError("clés et pair", block.error());
            return kTunnelExitSetConfig;
        }
        if (!w.SetConfiguration(adapter.get(),
                                reinterpret_cast<const wg::Interface*>(block->data()),
                                static_cast<DWORD>(block->size()))) {
            logError("clés et pair", lastWin32Error());
            return kTunnelExitSetConfig;
        }
    }
    if (!w.SetAdapterState(adapter.get(), wg::AdapterUp)) {
        logError("activation de l'adaptateur", lastWin32Error());
        return kTunnelExitBringUp;
    }
    ctx.reportStartPending(kStartHintMs);

    auto ipHelper = loadIpHelper();
    if (!ipHelper) {
        logError("réglages réseau", ipHelper.error());
        w.SetAdapterState(adapter.get(), wg::AdapterDown);
        return kTunnelExitSetNetConfig;
    }
    NET_LUID luid{};
    w.GetAdapterLUID(adapter.get(), &luid);
    TunnelInterface net(*ipHelper);
    if (auto r = net.apply(*config, luid); !r) {
        logError("réglages réseau", r.error());
        net.teardown();
        w.SetAdapterState(adapter.get(), wg::AdapterDown);
        return kTunnelExitSetNetConfig;
    }

    runner_log::write("tunnel " + config->name + " actif");
    ctx.reportRunning();
    ::WaitForSingleObject(ctx.stopEvent(), INFINITE);
    ctx.reportStopPending(kStopHintMs);
    net.teardown();
    w.SetAdapterState(adapter.get(), wg::AdapterDown);
    adapter.reset();
    runner_log::write("tunnel " + config->name + " arrêté");
    return kTunnelExitOk;
}
} // namespace

Status runTunnelRunner(const std::string& configFile) {
    const std::string name = tunnelNameFromPath(configFile);
    if (name.empty())
        return fail(std::string("nom de tunnel invalide"));
    // Started from a console: there is no manager to run under, and the dispatcher would only
    // find that out after a long wait.
    if (!launchedByServiceControlManager())
        return fail(win32Error(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    return runAsService(widen(kTunnelServicePrefix + name), [&](ServiceContext& ctx) {
        runner_log::open(dataRoot() + "\\" + kLogFile);
        uint32_t code = runTunnel(configFile, ctx);
        if (auto api = wg::api())
            (*api)->SetLogger(nullptr);
        runner_log::close();
        return ServiceExit{code, 0};
    });
}

} // namespace velmaro
