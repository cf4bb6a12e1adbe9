#include "main/process.h"

#include "core/wide_windows.h"

namespace velmaro {

void cmdStart(const std::string& exe, const std::string& arg) {
    if (exe.empty())
        return;
    std::wstring cmd = L"\"" + widen(exe) + L"\"";
    if (!arg.empty())
        cmd += L" " + widen(arg);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(widen(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                         DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
}

} // namespace velmaro
