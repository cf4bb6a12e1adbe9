// The helper as a root daemon: `velmaro-vpn --helper`, stopped by SIGTERM or SIGINT.
// At start it brings back a persistent tunnel that last ran in an earlier boot (see
// LinuxServiceControl::startBootServices); a tunnel still running from this boot is simply
// taken over through its service record, and what a tunnel that died meanwhile left is taken
// back.
#include <csignal>
#include <pthread.h>
#include <thread>

#include "helper/helper_server.h"
#include "helper/helper_service.h"
#include "helper/service_control_linux.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

int runHelperService() {
    // A client that hangs up before its reply must cost that reply only, whatever writes it.
    // Programs the helper starts get the default back (sys/process resets it on exec).
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked in every thread from here on, and taken synchronously below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!prepareDataDir())
        return 1;
    auto listener = pipeListen();
    if (!listener)
        return 2;

    auto deps = systemHelperDeps();
    auto linux = std::dynamic_pointer_cast<LinuxServiceControl>(deps.services);
    auto helper = std::make_shared<Helper>(std::move(deps));
    // A tunnel killed while no helper ran may have left its settings behind.
    (void)helper->clearLeftovers();
    helper->resumeLeakBlock(); // before a persistent tunnel starts again
    if (linux)
        linux->startBootServices();
    HelperServer server(helper, std::move(*listener));
    std::thread accepting([&] { server.serve(); });

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    server.stop();
    accepting.join();
    helper->releaseLeakBlock();
    return 0;
}

} // namespace velmaro
