// The machine-wide entry that lists the program among the installed ones (64-bit view).
#include <windows.h>

#include "core/version.h"
#include "core/wide_windows.h"
#include "helper/service_settings_windows.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
constexpr wchar_t kEntryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELMAROVPN";

void setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    (void)::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void setDword(HKEY key, const wchar_t* name, DWORD value) {
    (void)::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value);
}
} // namespace

Status addUninstallEntry() {
    HKEY raw = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEntryKey, 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &raw, nullptr);
    if (rc != ERROR_SUCCESS)
        return fail(win32Error(static_cast<DWORD>(rc)));
    RegKey key(raw);
    const std::wstring exe = widen(installedExe());
    // Single values that cannot be written leave the entry as complete as it can be.
    setText(key.get(), L"DisplayName", L"VELMARO VPN");
    setText(key.get(), L"DisplayVersion", widen(kVersion));
    setText(key.get(), L"Publisher", L"VELMARO");
    setText(key.get(), L"InstallLocation", widen(installDir()));
    setText(key.get(), L"DisplayIcon", exe);
    setText(key.get(), L"UninstallString", commandLineOf(installedExe(), {"--uninstall"}));
    setDword(key.get(), L"NoModify", 1);
    setDword(key.get(), L"NoRepair", 1);
    return {};
}

Status removeUninstallEntry() {
    LSTATUS rc = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kEntryKey, KEY_WOW64_64KEY, 0);
    if (rc != ERROR_SUCCESS)
        return fail(win32Error(static_cast<DWORD>(rc)));
    return {};
}

} // namespace velmaro
