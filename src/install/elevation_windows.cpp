#include <windows.h>

#include "core/wide_windows.h"
#include "install/install.h"
#include "install/install_messages.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

bool isElevated() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation,
                                 &size) &&
           elevation.TokenIsElevated != 0;
}

namespace {
// The platform's SHELLEXECUTEINFOW, declared here field by field.
struct shellExecInfo {
    uint32_t cbSize;
    uint32_t fMask;
    HWND hwnd;
    const wchar_t* verb;
    const wchar_t* file;
    const wchar_t* params;
    const wchar_t* dir;
    int32_t show;
    HINSTANCE hInstApp;
    void* idList;
    const wchar_t* class_;
    HKEY hkeyClass;
    uint32_t hotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
static_assert(sizeof(shellExecInfo) == 112, "SHELLEXECUTEINFOW is 112 bytes on x64");

constexpr uint32_t kSeeMaskNoCloseProcess = 0x40;
constexpr DWORD kElevatedWaitMs = 180000;

using ShellExecuteExFn = BOOL(WINAPI*)(shellExecInfo*);

// shell32 from the system directory only: the program may run from a downloads folder, whose
// other files must never be loaded in its place.
ShellExecuteExFn shellExecuteEx() {
    static const ShellExecuteExFn fn = [] {
        HMODULE m = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return m ? reinterpret_cast<ShellExecuteExFn>(
                       reinterpret_cast<void*>(::GetProcAddress(m, "ShellExecuteExW")))
                 : nullptr;
    }();
    return fn;
}
} // namespace

Result<uint32_t> runElevated(const std::string& exePath, const std::string& params) {
    const ShellExecuteExFn exec = shellExecuteEx();
    if (!exec)
        return fail(lastWin32Error());
    const std::wstring file = widen(exePath), args = widen(params);
    shellExecInfo info{};
    info.cbSize = sizeof info;
    info.fMask = kSeeMaskNoCloseProcess;
    info.verb = L"runas";
    info.file = file.c_str();
    info.params = args.c_str();
    info.show = SW_HIDE;
    if (!exec(&info))
        return fail(lastWin32Error());
    UniqueHandle process(info.hProcess);
    if (!process || ::WaitForSingleObject(process.get(), kElevatedWaitMs) != WAIT_OBJECT_0)
        return fail(std::string(kElevationTimeoutText));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code))
        return fail(lastWin32Error());
    return static_cast<uint32_t>(code);
}

bool userStepsOutsideElevation() {
    // The elevated copy runs as the same user and opens the same protected secret.
    return false;
}

bool userStepsInThisProcess() {
    return true;
}

} // namespace velmaro
