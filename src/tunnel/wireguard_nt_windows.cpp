#include "tunnel/wireguard_nt_windows.h"

#include <mutex>
#include <string>

#include "core/wide_windows.h"
#include "sys/self_exe.h"

namespace velmaro::wg {

namespace {
template <class Fn> bool resolve(HMODULE dll, const char* name, Fn& out, std::string& missing) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    if (!out)
        missing += missing.empty() ? name : std::string(", ") + name;
    return out != nullptr;
}

Result<Api> load() {
    // By its full path beside the executable, its own imports from the system directory: a
    // copy planted anywhere else would run as LocalSystem.
    auto self = selfExePath();
    if (!self)
        return fail(self.error().wrap("wireguard.dll"));
    const std::wstring exe = widen(*self);
    const std::wstring path = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"wireguard.dll";
    HMODULE dll = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll)
        return fail(lastWin32Error().wrap("wireguard.dll"));
    Api a{};
    std::string missing;
    resolve(dll, "WireGuardCreateAdapter", a.CreateAdapter, missing);
    resolve(dll, "WireGuardOpenAdapter", a.OpenAdapter, missing);
    resolve(dll, "WireGuardCloseAdapter", a.CloseAdapter, missing);
    resolve(dll, "WireGuardGetAdapterLUID", a.GetAdapterLUID, missing);
    resolve(dll, "WireGuardGetRunningDriverVersion", a.GetRunningDriverVersion, missing);
    resolve(dll, "WireGuardSetLogger", a.SetLogger, missing);
    resolve(dll, "WireGuardSetAdapterLogging", a.SetAdapterLogging, missing);
    resolve(dll, "WireGuardSetAdapterState", a.SetAdapterState, missing);
    resolve(dll, "WireGuardGetAdapterState", a.GetAdapterState, missing);
    resolve(dll, "WireGuardSetConfiguration", a.SetConfiguration, missing);
    resolve(dll, "WireGuardGetConfiguration", a.GetConfiguration, missing);
    if (!missing.empty()) {
        ::FreeLibrary(dll);
        Error e = win32Error(ERROR_PROC_NOT_FOUND);
        e.text = "wireguard.dll : fonctions absentes : " + missing;
        return fail(e);
    }
    return a;
}
} // namespace

Result<const Api*> api() {
    static std::mutex mu;
    static Api loaded{};
    static bool ok = false;
    std::lock_guard l(mu);
    if (!ok) {
        auto a = load();
        if (!a)
            return fail(a.error());
        loaded = *a;
        ok = true;
    }
    return &loaded;
}

} // namespace velmaro::wg
