// Small fixtures of the Windows helper tests.
#pragma once

#include <windows.h>

#include <optional>
#include <random>
#include <string>

#include "core/wide_windows.h"

namespace velmaro::test {

// Wine runs these tests too; a few facts of real Windows (pipe instance ownership, stored
// access lists) it does not keep, and those tests say so and skip there.
inline bool runningOnWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The host path of a file, from Wine's own export; empty outside Wine.
inline std::string unixPath(const std::string& windowsPath) {
    using Fn = char*(CDECL*)(LPCWSTR);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn)
        return {};
    char* p = fn(widen(windowsPath).c_str());
    if (!p)
        return {};
    std::string out(p);
    ::HeapFree(::GetProcessHeap(), 0, p);
    return out;
}

inline std::wstring uniqueSuffix() {
    std::random_device rd;
    return std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(rd());
}

// Sets a variable of the process environment (as GetEnvironmentVariableW sees it) for the
// length of a test.
class ScopedEnvW {
public:
    ScopedEnvW(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        wchar_t buf[32768];
        DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
        if (n > 0 && n < 32768)
            old_ = std::wstring(buf, n);
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedEnvW() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnvW(const ScopedEnvW&) = delete;
    ScopedEnvW& operator=(const ScopedEnvW&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

} // namespace velmaro::test
