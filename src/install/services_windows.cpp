// The helper service of an installation: removed with the tunnel service before the files
// change, registered and started after.
#include "core/wide_windows.h"
#include "install/helper_registration_windows.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "pipe/pipe_transport_windows.h"
#include "sys/win_handles_windows.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

Status stopInstalledServices(const Sleeper& sleep) {
    return scmDo(*systemServiceControl(), [&](ServiceManager& scm) -> Status {
        stopAndDelete(scm, tunnelServiceName(), sleep);
        stopAndDelete(scm, narrow(kHelperServiceName), sleep);
        return {};
    });
}

namespace {
// A manager that has just deleted the old service may still hold its database locked.
bool startService(SC_HANDLE svc) {
    for (int i = 0; i < 50; ++i) {
        if (::StartServiceW(svc, 0, nullptr))
            return true;
        if (::GetLastError() != ERROR_SERVICE_DATABASE_LOCKED)
            return false;
        ::Sleep(100);
    }
    return false;
}
} // namespace

Status startHelperService() {
    ScHandle scm(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!scm)
        return fail(lastWin32Error());
    const std::wstring command = helperCommandLine(installedExe());
    ScHandle svc(::CreateServiceW(scm.get(), kHelperServiceName, kHelperDisplayName,
                                  SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    if (!svc)
        return fail(lastWin32Error());
    configureHelperService(svc.get(), [](SC_HANDLE h, DWORD level, void* info) {
        return ::ChangeServiceConfig2W(h, level, info);
    });
    if (!startService(svc.get()))
        return fail(lastWin32Error());
    return {};
}

} // namespace velmaro
