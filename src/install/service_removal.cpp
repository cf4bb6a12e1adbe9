#include "install/service_removal.h"

namespace velmaro {

Status scmDo(ServiceControl& control, const std::function<Status(ServiceManager&)>& action) {
    auto scm = control.connect();
    if (!scm)
        return fail(scm.error());
    return action(**scm);
}

void stopAndDelete(ServiceManager& scm, const std::string& name, const Sleeper& sleep) {
    auto svc = scm.open(name);
    if (!svc)
        return;
    (void)(*svc)->stop();
    for (int i = 0; i < kStopQueries; ++i) {
        auto st = (*svc)->query();
        if (!st || st->state == ServiceState::Stopped || i + 1 == kStopQueries)
            break;
        sleep(kStopPause);
    }
    (void)(*svc)->remove();
}

} // namespace velmaro
