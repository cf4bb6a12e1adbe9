// The helper as the Windows service "VELMAROVPN" under LocalSystem. Started by hand with
// "--helper", it runs the same way in the foreground until Ctrl-C or the console closes.
#include <thread>

#include "helper/helper_server.h"
#include "helper/helper_service.h"
#include "pipe/pipe_transport_windows.h"
#include "sys/service_host_windows.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
constexpr DWORD kStartHintMs = 10000;
// A command still running when the stop arrives finishes first; "up" is the longest.
constexpr DWORD kStopHintMs = 65000;

constexpr DWORD kExitDataDir = 1;
constexpr DWORD kExitPipe = 2;

ServiceExit execute(ServiceContext& ctx) {
    ctx.reportStartPending(kStartHintMs);
    // The configuration store, the runner and the statistics all work under dataRoot(); there
    // is no other root to preset.
    if (!prepareDataDir())
        return {ERROR_SERVICE_SPECIFIC_ERROR, kExitDataDir};
    auto listener = pipeListen();
    if (!listener)
        return {ERROR_SERVICE_SPECIFIC_ERROR, kExitPipe};

    auto helper = std::make_shared<Helper>(systemHelperDeps());
    helper->resumeLeakBlock();
    HelperServer server(helper, std::move(*listener));
    std::thread accepting([&] { server.serve(); });
    ctx.reportRunning();

    ::WaitForSingleObject(ctx.stopEvent(), INFINITE);
    ctx.reportStopPending(kStopHintMs);
    // The tunnel service is left as it is.
    server.stop();
    accepting.join();
    helper->releaseLeakBlock();
    return {};
}

int processExitCode(const ServiceExit& e) {
    return e.win32 == ERROR_SERVICE_SPECIFIC_ERROR ? static_cast<int>(e.specific)
                                                   : static_cast<int>(e.win32);
}
} // namespace

int runHelperService() {
    ServiceExit result;
    ServiceBody body = [&](ServiceContext& ctx) {
        result = execute(ctx);
        return result;
    };
    if (launchedByServiceControlManager()) {
        if (runAsService(kHelperServiceName, body))
            return processExitCode(result);
        // The manager started the program without expecting a service: run by hand.
    }
    return processExitCode(runInForeground(body));
}

} // namespace velmaro
