// The helper's view of the Windows service control manager.
#include "helper/service_control.h"

#include <vector>

#include "core/wide_windows.h"
#include "helper/service_settings_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
constexpr DWORD kServiceAccess = SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP | DELETE |
                                 SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG;

class ScService final : public Service {
public:
    explicit ScService(ScHandle h) : h_(std::move(h)) {}

    Result<ServiceStatus> query() override {
        SERVICE_STATUS_PROCESS s{};
        DWORD need = 0;
        if (!::QueryServiceStatusEx(h_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                                    sizeof s, &need))
            return fail(lastWin32Error());
        return ServiceStatus{static_cast<ServiceState>(s.dwCurrentState), s.dwWin32ExitCode};
    }
    Status start() override {
        if (!::StartServiceW(h_.get(), 0, nullptr))
            return fail(lastWin32Error());
        return {};
    }
    Status stop() override {
        SERVICE_STATUS s{};
        if (!::ControlService(h_.get(), SERVICE_CONTROL_STOP, &s))
            return fail(lastWin32Error());
        return {};
    }
    Status remove() override {
        if (!::DeleteService(h_.get()))
            return fail(lastWin32Error());
        return {};
    }
    Status setAutoStart(bool autoStart) override {
        const DWORD startType = autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
        if (!::ChangeServiceConfigW(h_.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            return fail(lastWin32Error());
        return {};
    }
    Result<bool> startsWithSystem() override {
        DWORD need = 0;
        ::QueryServiceConfigW(h_.get(), nullptr, 0, &need);
        if (need == 0)
            return fail(lastWin32Error());
        std::vector<BYTE> buf(need);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
        if (!::QueryServiceConfigW(h_.get(), config, need, &need))
            return fail(lastWin32Error());
        return config->dwStartType == SERVICE_AUTO_START;
    }

private:
    ScHandle h_;
};

// Gives the service its SID type. A manager without service SIDs at all (Wine) answers
// ERROR_INVALID_LEVEL: the service is kept, it simply runs without one there.
Status setSidType(SC_HANDLE svc, DWORD sidType) {
    SERVICE_SID_INFO info{sidType};
    if (::ChangeServiceConfig2W(svc, SERVICE_CONFIG_SERVICE_SID_INFO, &info) ||
        ::GetLastError() == ERROR_INVALID_LEVEL)
        return {};
    return fail(lastWin32Error());
}

class ScManager final : public ServiceManager {
public:
    explicit ScManager(ScHandle scm) : scm_(std::move(scm)) {}

    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        ScHandle h(::OpenServiceW(scm_.get(), widen(name).c_str(), kServiceAccess));
        if (!h)
            return fail(serviceManagerError(::GetLastError()));
        return std::unique_ptr<Service>(std::make_unique<ScService>(std::move(h)));
    }

    Result<std::unique_ptr<Service>> create(const ServiceSpec& spec) override {
        const ServiceSettings s = serviceSettingsFor(spec);
        const std::wstring deps = multiString(s.dependencies);
        ScHandle h(::CreateServiceW(scm_.get(), s.name.c_str(), s.displayName.c_str(),
                                    kServiceAccess | SERVICE_CHANGE_CONFIG, s.type, s.startType,
                                    s.errorControl, s.commandLine.c_str(), nullptr, nullptr,
                                    deps.c_str(), nullptr, nullptr));
        if (!h)
            return fail(lastWin32Error());
        if (auto r = setSidType(h.get(), *s.sidType); !r) {
            ::DeleteService(h.get());
            return fail(r.error());
        }
        return std::unique_ptr<Service>(std::make_unique<ScService>(std::move(h)));
    }

private:
    ScHandle scm_;
};

class ScmControl final : public ServiceControl {
public:
    Result<std::unique_ptr<ServiceManager>> connect() override {
        ScHandle scm(
            ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        if (!scm)
            return fail(lastWin32Error());
        return std::unique_ptr<ServiceManager>(std::make_unique<ScManager>(std::move(scm)));
    }
};
} // namespace

std::shared_ptr<ServiceControl> systemServiceControl() {
    return std::make_shared<ScmControl>();
}

} // namespace velmaro
