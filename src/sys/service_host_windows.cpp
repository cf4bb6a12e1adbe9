/*
 * Runs a service body behind one interface in two settings. Under the dispatcher, runAsService
 * puts its context in a global, serviceMain picks it up on a thread of the dispatcher's, and the
 * body's reports go to the service manager, the last being its exit. In the foreground the body
 * runs in the caller's thread and reports do nothing. In both, a stop request arrives in a
 * callback on another thread and sets a manual-reset event; the body has to watch it and return.
 */
#include "sys/service_host_windows.h"

#include <tlhelp32.h>
#include <wchar.h>

#include <mutex>

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
class ScmContext final : public ServiceContext {
public:
    ScmContext(std::wstring name, const ServiceBody& body)
        : name_(std::move(name)), body_(body),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    // The dispatcher's ServiceMain.
    void main() {
        handle_ = ::RegisterServiceCtrlHandlerExW(name_.c_str(), &ScmContext::control, this);
        if (!handle_)
            return; // nothing can be reported; the manager sees the process end
        // Reported as it stands when the stop event could not be created: the body is then not
        // run, since nothing could tell it to stop.
        ServiceExit exit{ERROR_NOT_ENOUGH_MEMORY, 0};
        if (stop_)
            exit = body_(*this);
        SERVICE_STATUS s = status(SERVICE_STOPPED, 0, 0);
        s.dwWin32ExitCode = exit.win32;
        s.dwServiceSpecificExitCode = exit.specific;
        set(s);
    }

    void reportStartPending(DWORD hint) override { set(status(SERVICE_START_PENDING, 0, hint)); }
    void reportRunning() override {
        set(status(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0));
    }
    void reportStopPending(DWORD hint) override { set(status(SERVICE_STOP_PENDING, 0, hint)); }
    [[nodiscard]] HANDLE stopEvent() const override { return stop_.get(); }

private:
    SERVICE_STATUS status(DWORD state, DWORD accepted, DWORD hint) {
        SERVICE_STATUS s{};
        s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        s.dwCurrentState = state;
        s.dwControlsAccepted = accepted;
        s.dwWin32ExitCode = NO_ERROR;
        bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        // Counts on across pending states and is not reset: two start reports give 1 and 2, and a
        // later stop report 3. It is advanced outside mu_, so reports must come from one thread at
        // a time.
        s.dwCheckPoint = pending ? ++checkPoint_ : 0;
        s.dwWaitHint = hint;
        return s;
    }

    // Storing and sending happen under one lock, so that an interrogation on the dispatcher's
    // thread cannot send an old status after a newer one.
    void set(const SERVICE_STATUS& s) {
        std::lock_guard l(mu_);
        last_ = s;
        ::SetServiceStatus(handle_, &last_);
    }

    static DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID self) {
        auto* ctx = static_cast<ScmContext*>(self);
        switch (code) {
        case SERVICE_CONTROL_STOP:
        // Only signals, so that the handler returns promptly; reporting stop pending is left to
        // the body.
        case SERVICE_CONTROL_SHUTDOWN:
            ::SetEvent(ctx->stop_.get());
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE: {
            // The current status, unchanged.
            std::lock_guard l(ctx->mu_);
            ::SetServiceStatus(ctx->handle_, &ctx->last_);
            return NO_ERROR;
        }
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    std::wstring name_;
    // A reference, so the caller's function must outlive the context.
    const ServiceBody& body_;
    UniqueHandle stop_;
    SERVICE_STATUS_HANDLE handle_ = nullptr;
    std::mutex mu_;
    SERVICE_STATUS last_{};
    DWORD checkPoint_ = 0;
};

// The dispatcher calls ServiceMain without a context; one service runs per process.
ScmContext* g_service = nullptr;

void WINAPI serviceMain(DWORD, LPWSTR*) {
    g_service->main();
}

class ForegroundContext final : public ServiceContext {
public:
    ForegroundContext() : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void reportStartPending(DWORD) override {}
    void reportRunning() override {}
    void reportStopPending(DWORD) override {}
    [[nodiscard]] HANDLE stopEvent() const override { return stop_.get(); }

private:
    UniqueHandle stop_;
};

HANDLE g_foregroundStop = nullptr;

BOOL WINAPI consoleControl(DWORD) {
    // Every console event ends the foreground run: Ctrl-C, Ctrl-Break, close, logoff, shutdown.
    ::SetEvent(g_foregroundStop);
    // Reports the event as handled, which keeps the default handler from ending the process before
    // the body can stop.
    return TRUE;
}

DWORD parentProcessId() {
    UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return 0;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the size is set beforehand.
    e.dwSize = sizeof e;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e))
        if (e.th32ProcessID == self)
            return e.th32ParentProcessID;
    return 0;
}

bool isServicesExe(DWORD pid) {
    // The limited right is enough to ask for the image name and is granted for more processes than
    // the full query right.
    UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p)
        return false;
    wchar_t path[MAX_PATH];
    DWORD n = MAX_PATH;
    if (!::QueryFullProcessImageNameW(p.get(), 0, path, &n))
        return false;
    const wchar_t* base = wcsrchr(path, L'\\');
    return _wcsicmp(base ? base + 1 : path, L"services.exe") == 0;
}
} // namespace

bool launchedByServiceControlManager() {
    DWORD parent = parentProcessId();
    return parent != 0 && isServicesExe(parent);
}

Status runAsService(const std::wstring& name, const ServiceBody& body) {
    ScmContext ctx(name, body);
    // Set before the dispatcher starts, as serviceMain uses it unchecked. The context can live on
    // this stack because the dispatcher call returns only once the service has stopped, or on
    // failure.
    g_service = &ctx;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(name.c_str()), &serviceMain},
                                    {nullptr, nullptr}};
    BOOL ok = ::StartServiceCtrlDispatcherW(table);
    // Read right after the call, before anything else can change it.
    DWORD err = ::GetLastError();
    g_service = nullptr;
    if (!ok)
        return fail(win32Error(err));
    return {};
}

ServiceExit runInForeground(const ServiceBody& body) {
    ForegroundContext ctx;
    g_foregroundStop = ctx.stopEvent();
    // A GUI-subsystem program has no console of its own: take the one it was started from, so
    // that Ctrl-C there stops it. A program may also start with Ctrl-C ignored, as its parent
    // left it: take it back.
    ::AttachConsole(ATTACH_PARENT_PROCESS);
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(&consoleControl, TRUE);
    // The handler is removed before ctx goes out of scope, since it signals an event that ctx
    // owns.
    ServiceExit exit = body(ctx);
    ::SetConsoleCtrlHandler(&consoleControl, FALSE);
    g_foregroundStop = nullptr;
    return exit;
}

} // namespace velmaro
