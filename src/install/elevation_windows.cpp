#include <windows.h>

#include "core/wide_windows.h"
#include "install/install.h"
#include "install/install_messages.h"
#include "install/shell32_windows.h"
#include "sys/elevation.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

bool isElevated() {
    return processElevated();
}

namespace {
constexpr DWORD kElevatedWaitMs = 180000;
} // namespace

Result<uint32_t> runElevated(const std::string& exePath, const std::string& params) {
    const auto exec = shell32().shellExecuteExW;
    if (!exec)
        return fail(lastWin32Error());
    const std::wstring file = widen(exePath), args = widen(params);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = args.c_str();
    info.nShow = SW_HIDE;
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
