// The start-with-the-session entry on Windows: a value of the current user's Run key, which
// the shell starts at log-on.
#include "install/autostart.h"

#include <windows.h>

#include <string>

#include "core/wide_windows.h"
#include "sys/self_exe.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"VELMAROVPN";

// Opened for setting values only, and never created: the shell owns the key.
Result<RegKey> openRunKey() {
    HKEY key = nullptr;
    const LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return fail(win32Error(static_cast<DWORD>(rc)));
    return RegKey(key);
}

Status writeRunValue(const RegKey& key) {
    auto exe = selfExePath();
    if (!exe)
        return fail(exe.error());
    const std::wstring data = L"\"" + widen(*exe) + L"\" --background";
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS rc = ::RegSetValueExW(key.get(), kValueName, 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (rc != ERROR_SUCCESS)
        return fail(win32Error(static_cast<DWORD>(rc)));
    return {};
}

Status deleteRunValue(const RegKey& key) {
    const LSTATUS rc = ::RegDeleteValueW(key.get(), kValueName);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return fail(win32Error(static_cast<DWORD>(rc)));
    return {};
}
} // namespace

Status setAutostart(bool enable) {
    auto key = openRunKey();
    if (!key)
        return fail(key.error());
    return enable ? writeRunValue(*key) : deleteRunValue(*key);
}

} // namespace velmaro
