#include "store/store.h"

#include "build_settings.h"
#include "core/wide_windows.h"
#include "sys/elevation.h"
#include "sys/known_folder_windows.h"

namespace velmaro {

namespace {
std::wstring tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    std::wstring t(buf, n);
    while (!t.empty() && (t.back() == L'\\' || t.back() == L'/'))
        t.pop_back();
    return t;
}
} // namespace

std::string userDataDir() {
    // An elevated process of a release build, which removes this folder at the uninstall,
    // takes it from the system only.
    const bool fromEnvironment = build::kTestSeams || !processElevated();
    if (!fromEnvironment) {
        const std::string local = knownFolder(FOLDERID_LocalAppData);
        return local.empty() ? narrow(tempDir() + L"\\velmaro-vpn") : local + "\\VELMARO VPN";
    }
    if (auto d = envVar(L"VELMARO_DATA"); !d.empty())
        return narrow(d);
    if (auto l = envVar(L"LOCALAPPDATA"); !l.empty())
        return narrow(l + L"\\VELMARO VPN");
    if (auto a = envVar(L"AppData"); !a.empty())
        return narrow(a + L"\\velmaro-vpn");
    return narrow(tempDir() + L"\\velmaro-vpn");
}

} // namespace velmaro
