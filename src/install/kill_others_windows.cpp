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
#include "store/store.h"
#include "sys/command_line.h"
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

// The "ui" folder of every local user's data folder: each profile's local application data
// as the system lists the profiles, and this user's own (its folder may be set elsewhere).
std::vector<std::string> interfaceProfiles() {
    std::vector<std::string> out{userDataDir() + "\\ui"};
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                        KEY_READ | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
        return out;
    RegKey list(raw);
    for (DWORD i = 0;; ++i) {
        wchar_t sid[256];
        DWORD sidLen = 256;
        if (::RegEnumKeyExW(list.get(), i, sid, &sidLen, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        wchar_t path[MAX_PATH];
        DWORD size = sizeof path;
        if (::RegGetValueW(list.get(), sid, L"ProfileImagePath",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, path,
                           &size) == ERROR_SUCCESS)
            out.push_back(narrow(path) + "\\AppData\\Local\\VELMARO VPN\\ui");
    }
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
    const std::vector<std::string> profiles = interfaceProfiles();
    for (const auto& c : all) {
        if (c.pid == self || c.pid == waiter || c.pid == 0)
            continue;
        // Everything below is read through this handle, and the process it holds is the one
        // that ends: a number freed and given to another process meanwhile changes nothing.
        UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ |
                                         PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION,
                                     FALSE, c.pid));
        if (!p)
            continue;
        const std::string image = narrow(imagePath(p.get()));
        const bool ours = !image.empty() && sameFile(image, installed);
        if (ours || isInterfaceBrowser(image, splitWindowsCommandLine(narrow(commandLine(p.get()))),
                                       profiles, kWindowsBrowsers)) {
            ::TerminateProcess(p.get(), 1);
            ::WaitForSingleObject(p.get(), 5000);
        }
    }
}

} // namespace velmaro
