// The helper service of an installation. An update stops it and changes its registration in
// place: deleting it would leave it "marked for deletion" for as long as any process (another
// user's interface looking for the pipe's server) holds a handle on it, and no new one could be
// created meanwhile. Uninstall stops and deletes it with the tunnel service.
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
// The helper finishes the command it runs before it stops (an "up" may take a minute): its
// files are swapped and it is started again only once it has stopped.
constexpr int kHelperStopQueries = 280;
} // namespace

Result<HelperBeforeUpdate> stopServicesForUpdate(const Sleeper& sleep) {
    HelperBeforeUpdate before;
    auto r = scmDo(*systemServiceControl(), [&](ServiceManager& scm) -> Status {
        before.stopped.tunnel = stopTunnelForUpdate(scm, tunnelServiceName(), sleep);
        if (auto helper = scm.open(narrow(kHelperServiceName))) {
            before.stopped.helper = true;
            stopAndWait(**helper, sleep, kHelperStopQueries);
        }
        return {};
    });
    if (!r)
        return fail(r.error());
    return before;
}

namespace {
constexpr DWORD kHelperAccess =
    SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG;

// A manager that has just stopped or created a service may still hold its database locked.
bool startService(SC_HANDLE svc) {
    for (int i = 0; i < 50; ++i) {
        if (::StartServiceW(svc, 0, nullptr) || ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
            return true;
        if (::GetLastError() != ERROR_SERVICE_DATABASE_LOCKED)
            return false;
        ::Sleep(100);
    }
    return false;
}

// The existing registration with the settings of a new one; CreateServiceW only when there is
// none.
Result<ScHandle> registerHelper(SC_HANDLE scm, const std::wstring& command) {
    ScHandle svc(::OpenServiceW(scm, kHelperServiceName, kHelperAccess));
    if (svc) {
        // No load order group, no dependencies, LocalSystem (whose password is empty).
        if (!::ChangeServiceConfigW(svc.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, command.c_str(), L"", nullptr, L"\0",
                                    L"LocalSystem", L"", kHelperDisplayName))
            return fail(lastWin32Error());
        return svc;
    }
    if (::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        return fail(lastWin32Error());
    svc = ScHandle(::CreateServiceW(scm, kHelperServiceName, kHelperDisplayName, kHelperAccess,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
    if (!svc)
        return fail(lastWin32Error());
    return svc;
}
} // namespace

Status startHelperService() {
    ScHandle scm(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!scm)
        return fail(lastWin32Error());
    auto svc = registerHelper(scm.get(), helperCommandLine(installedExe()));
    if (!svc)
        return fail(svc.error());
    configureHelperService(svc->get(), [](SC_HANDLE h, DWORD level, void* info) {
        return ::ChangeServiceConfig2W(h, level, info);
    });
    if (!startService(svc->get()))
        return fail(lastWin32Error());
    return {};
}

// Both versions register the helper alike: the earlier one starts again through the same
// registration.
Status restartHelperService(const HelperBeforeUpdate&) {
    return startHelperService();
}

} // namespace velmaro
