// The settings a service is created with, as CreateServiceW and ChangeServiceConfig2W take
// them, and the same settings read back from the service control manager.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "helper/service_control.h"

namespace velmaro {

struct ServiceSettings {
    std::wstring name;
    std::wstring displayName;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::wstring commandLine;
    std::vector<std::wstring> dependencies;
    std::wstring account;                 // empty: LocalSystem
    std::optional<DWORD> sidType;         // read back: none when the manager cannot tell
    std::optional<bool> delayedAutoStart; // read back: none when the manager cannot tell
    std::optional<std::wstring> description;

    bool operator==(const ServiceSettings&) const = default;
};

// One argument quoted by the rules CommandLineToArgvW reads back: left alone unless it is
// empty or holds a space, a tab or a quote; otherwise in quotes, with each quote escaped and
// the backslashes before a quote or the closing quote doubled.
std::wstring quoteArgument(std::wstring_view arg);
// The executable and its arguments, each quoted as above, separated by single spaces.
std::wstring commandLineOf(const std::string& exe, const std::vector<std::string>& args);
// The dependencies as one double-NUL-terminated list.
std::wstring multiString(const std::vector<std::wstring>& items);

// The settings of a spec: own process, normal error control, LocalSystem, unrestricted
// service SID, no description, no delayed start.
ServiceSettings serviceSettingsFor(const ServiceSpec& spec);

// A service manager error; a missing service is `notFound`.
Error serviceManagerError(DWORD code);

// Reads back the settings of an existing service (notFound when there is none).
Result<ServiceSettings> queryServiceSettings(const std::string& name);

} // namespace velmaro
