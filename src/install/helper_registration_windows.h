// How the helper service is registered: the settings given to CreateServiceW and the
// configuration set after it. The setter is a parameter so that tests can read what is set,
// which Wine's service manager accepts without keeping.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace velmaro {

inline constexpr wchar_t kHelperDisplayName[] = L"VELMARO VPN";
inline constexpr wchar_t kHelperDescription[] =
    L"Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN.";
inline constexpr DWORD kFailureResetSeconds = 86400;

// ChangeServiceConfig2W's shape.
using ServiceConfigSetter = std::function<BOOL(SC_HANDLE, DWORD level, void* info)>;

// The helper's command line: the quoted executable path and "--helper".
std::wstring helperCommandLine(const std::string& exePath);

// Sets the description and the failure actions (restart after 5 s, after 15 s, then nothing;
// the count reset after a day). Failures are ignored, as the service runs without them.
void configureHelperService(SC_HANDLE svc, const ServiceConfigSetter& set);

} // namespace velmaro
