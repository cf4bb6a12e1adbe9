#include "install/service_removal.h"

#include "install/install_platform.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

Status scmDo(ServiceControl& control, const std::function<Status(ServiceManager&)>& action) {
    auto scm = control.connect();
    if (!scm)
        return fail(scm.error());
    return action(**scm);
}

void stopAndWait(Service& svc, const Sleeper& sleep, int queries) {
    (void)svc.stop();
    for (int i = 0; i < queries; ++i) {
        auto st = svc.query();
        if (!st || st->state == ServiceState::Stopped || i + 1 == queries)
            break;
        sleep(kStopPause);
    }
}

void stopAndDelete(ServiceManager& scm, const std::string& name, const Sleeper& sleep) {
    auto svc = scm.open(name);
    if (!svc)
        return;
    stopAndWait(**svc, sleep);
    (void)(*svc)->remove();
}

bool stopTunnelForUpdate(ServiceManager& scm, const std::string& name, const Sleeper& sleep) {
    auto svc = scm.open(name);
    if (!svc)
        return false;
    stopAndWait(**svc, sleep);
    auto persistent = (*svc)->startsWithSystem();
    if (persistent && *persistent)
        return true;
    (void)(*svc)->remove();
    return false;
}

Status startTunnelService() {
    return scmDo(*systemServiceControl(), [](ServiceManager& scm) -> Status {
        auto svc = scm.open(tunnelServiceName());
        if (!svc)
            return fail(svc.error());
        return (*svc)->start();
    });
}

} // namespace velmaro
