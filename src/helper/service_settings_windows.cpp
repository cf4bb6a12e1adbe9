#include "helper/service_settings_windows.h"

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
std::vector<std::wstring> splitMultiString(const wchar_t* p) {
    std::vector<std::wstring> out;
    for (; p && *p; p += wcslen(p) + 1)
        out.emplace_back(p);
    return out;
}

// Wine's manager keeps the dependencies in its database (the registry) but does not return
// them from QueryServiceConfigW; read them where it keeps them.
std::vector<std::wstring> dependenciesFromRegistry(const std::wstring& name) {
    std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                       nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    std::wstring buf(bytes / sizeof(wchar_t) + 2, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DependOnService", RRF_RT_REG_MULTI_SZ,
                       nullptr, buf.data(), &bytes) != ERROR_SUCCESS)
        return {};
    return splitMultiString(buf.c_str());
}

// One QueryServiceConfig2W level, or none when the manager does not know it.
std::optional<std::vector<BYTE>> config2(SC_HANDLE svc, DWORD level) {
    DWORD need = 0;
    ::QueryServiceConfig2W(svc, level, nullptr, 0, &need);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || need == 0)
        return std::nullopt;
    std::vector<BYTE> buf(need);
    if (!::QueryServiceConfig2W(svc, level, buf.data(), need, &need))
        return std::nullopt;
    return buf;
}
} // namespace

Error serviceManagerError(DWORD code) {
    Error e = win32Error(code);
    e.notFound = code == ERROR_SERVICE_DOES_NOT_EXIST;
    return e;
}

std::wstring quoteArgument(std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos)
        return std::wstring(arg);
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring commandLineOf(const std::string& exe, const std::vector<std::string>& args) {
    std::wstring line = quoteArgument(widen(exe));
    for (const auto& a : args)
        line += L" " + quoteArgument(widen(a));
    return line;
}

std::wstring multiString(const std::vector<std::wstring>& items) {
    std::wstring out;
    for (const auto& i : items) {
        out += i;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

ServiceSettings serviceSettingsFor(const ServiceSpec& spec) {
    ServiceSettings s;
    s.name = widen(spec.name);
    s.displayName = widen(spec.displayName);
    s.startType = spec.autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
    s.commandLine = commandLineOf(spec.exePath, spec.args);
    for (const auto& d : spec.dependencies)
        s.dependencies.push_back(widen(d));
    s.sidType = SERVICE_SID_TYPE_UNRESTRICTED;
    s.delayedAutoStart = false;
    return s;
}

Result<ServiceSettings> queryServiceSettings(const std::string& name) {
    ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return fail(lastWin32Error());
    const std::wstring wname = widen(name);
    ScHandle svc(::OpenServiceW(scm.get(), wname.c_str(), SERVICE_QUERY_CONFIG));
    if (!svc)
        return fail(serviceManagerError(::GetLastError()));

    DWORD need = 0;
    ::QueryServiceConfigW(svc.get(), nullptr, 0, &need);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return fail(lastWin32Error());
    std::vector<BYTE> buf(need);
    auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!::QueryServiceConfigW(svc.get(), qc, need, &need))
        return fail(lastWin32Error());

    ServiceSettings s;
    s.name = wname;
    s.displayName = qc->lpDisplayName ? qc->lpDisplayName : L"";
    s.type = qc->dwServiceType;
    s.startType = qc->dwStartType;
    s.errorControl = qc->dwErrorControl;
    s.commandLine = qc->lpBinaryPathName ? qc->lpBinaryPathName : L"";
    s.dependencies = splitMultiString(qc->lpDependencies);
    if (s.dependencies.empty())
        s.dependencies = dependenciesFromRegistry(wname);
    std::wstring account = qc->lpServiceStartName ? qc->lpServiceStartName : L"";
    s.account = _wcsicmp(account.c_str(), L"LocalSystem") == 0 ? L"" : account;

    if (auto b = config2(svc.get(), SERVICE_CONFIG_SERVICE_SID_INFO))
        s.sidType = reinterpret_cast<const SERVICE_SID_INFO*>(b->data())->dwServiceSidType;
    if (auto b = config2(svc.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO))
        s.delayedAutoStart =
            reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(b->data())->fDelayedAutostart;
    if (auto b = config2(svc.get(), SERVICE_CONFIG_DESCRIPTION)) {
        const auto* d = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(b->data());
        if (d->lpDescription && *d->lpDescription)
            s.description = d->lpDescription;
    }
    return s;
}

} // namespace velmaro
