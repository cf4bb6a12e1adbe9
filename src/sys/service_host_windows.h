// Hosting a service body either under the Windows service dispatcher (as an own-process
// service) or in the foreground when started by hand: the body reports its states and waits
// for the stop event the same way in both.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace velmaro {

// How a service ended: a Win32 exit code, or ERROR_SERVICE_SPECIFIC_ERROR with a code of its own.
struct ServiceExit {
    DWORD win32 = NO_ERROR;
    DWORD specific = 0;
};

class ServiceContext {
public:
    virtual ~ServiceContext() = default;
    // Start pending and stop pending accept no controls; each report of a pending state moves
    // its check point on.
    virtual void reportStartPending(DWORD waitHintMs) = 0;
    // Running accepts stop and shutdown, and nothing else.
    virtual void reportRunning() = 0;
    virtual void reportStopPending(DWORD waitHintMs) = 0;
    // Set by a stop or shutdown request (in the foreground: Ctrl-C, closing the console,
    // logging off or shutting down).
    [[nodiscard]] virtual HANDLE stopEvent() const = 0;
};

using ServiceBody = std::function<ServiceExit(ServiceContext&)>;

// True when the service control manager started this process (its parent is services.exe).
bool launchedByServiceControlManager();

// Runs `body` as the own-process service `name` under the dispatcher, then reports Stopped
// with the body's exit. Fails, without running the body, when the dispatcher cannot connect
// to the service control manager.
Status runAsService(const std::wstring& name, const ServiceBody& body);
// Runs `body` in this thread; the reports go nowhere.
ServiceExit runInForeground(const ServiceBody& body);

} // namespace velmaro
