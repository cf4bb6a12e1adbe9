// A service runs in session 0 and its parent is the service control manager, services.exe.
#include "main/service_detect.h"

#include <windows.h>

#include <tlhelp32.h>
#include <wchar.h>

namespace velmaro {

namespace {
DWORD parentProcessId() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    DWORD self = ::GetCurrentProcessId(), parent = 0;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        if (e.th32ProcessID == self)
            parent = e.th32ParentProcessID;
    ::CloseHandle(snap);
    return parent;
}

bool isServicesExe(DWORD pid) {
    HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p)
        return false;
    wchar_t path[MAX_PATH];
    DWORD n = MAX_PATH;
    bool ok = ::QueryFullProcessImageNameW(p, 0, path, &n);
    ::CloseHandle(p);
    if (!ok)
        return false;
    const wchar_t* base = wcsrchr(path, L'\\');
    return _wcsicmp(base ? base + 1 : path, L"services.exe") == 0;
}
} // namespace

bool startedByServiceManager() {
    DWORD session = 1;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session) || session != 0)
        return false;
    DWORD parent = parentProcessId();
    return parent != 0 && isServicesExe(parent);
}

} // namespace velmaro
