// Ends the other instances of the installed program and the interface's browser windows,
// found in a process snapshot: no command is built, so no path can change what runs.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

#include "core/wide_windows.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/interface_browser.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
std::wstring imagePath(HANDLE process) {
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    if (!::QueryFullProcessImageNameW(process, 0, buf.data(), &n))
        return {};
    buf.resize(n);
    return buf;
}

template <class T> bool readAt(HANDLE process, const void* at, T& out) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(process, at, &out, sizeof out, &got) && got == sizeof out;
}

using QueryInformationFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// The command line from the process's environment block, which Wine supports where the
// newer information class is missing.
std::wstring commandLine(HANDLE process) {
    static const auto query = reinterpret_cast<QueryInformationFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        !basic.PebBaseAddress)
        return {};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    if (!readAt(process, basic.PebBaseAddress, peb) || !peb.ProcessParameters ||
        !readAt(process, peb.ProcessParameters, params))
        return {};
    const UNICODE_STRING& line = params.CommandLine;
    if (!line.Buffer || line.Length == 0)
        return {};
    std::wstring out(line.Length / sizeof(wchar_t), L'\0');
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, line.Buffer, out.data(), line.Length, &got) ||
        got != line.Length)
        return {};
    return out;
}

struct Candidate {
    DWORD pid;
    DWORD parent;
};

std::vector<Candidate> snapshot() {
    std::vector<Candidate> out;
    UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e))
        out.push_back({e.th32ProcessID, e.th32ParentProcessID});
    return out;
}
} // namespace

void killOthers() {
    const DWORD self = ::GetCurrentProcessId();
    const auto all = snapshot();
    // The process that waits for this one through the elevation request (the wizard or the
    // uninstall launcher) is its parent.
    DWORD waiter = 0;
    for (const auto& c : all)
        if (c.pid == self)
            waiter = c.parent;
    const std::string installed = installedExe();
    for (const auto& c : all) {
        if (c.pid == self || c.pid == waiter || c.pid == 0)
            continue;
        UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ |
                                         PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION,
                                     FALSE, c.pid));
        if (!p)
            continue;
        const std::wstring image = imagePath(p.get());
        const bool ours = !image.empty() && sameFile(narrow(image), installed);
        if (ours || isInterfaceBrowser(narrow(commandLine(p.get())), kWindowsProfileTail)) {
            ::TerminateProcess(p.get(), 1);
            ::WaitForSingleObject(p.get(), 5000);
        }
    }
}

} // namespace velmaro
