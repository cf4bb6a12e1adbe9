#include "install/helper_registration_windows.h"

#include <array>

#include "helper/service_settings_windows.h"

namespace velmaro {

std::wstring helperCommandLine(const std::string& exePath) {
    return commandLineOf(exePath, {"--helper"});
}

void configureHelperService(SC_HANDLE svc, const ServiceConfigSetter& set) {
    std::wstring description = kHelperDescription;
    SERVICE_DESCRIPTIONW d{description.data()};
    (void)set(svc, SERVICE_CONFIG_DESCRIPTION, &d);

    std::array<SC_ACTION, 3> actions = {{
        {SC_ACTION_RESTART, 5000},
        {SC_ACTION_RESTART, 15000},
        {SC_ACTION_NONE, 0},
    }};
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = kFailureResetSeconds;
    fa.cActions = static_cast<DWORD>(actions.size());
    fa.lpsaActions = actions.data();
    (void)set(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &fa);
}

} // namespace velmaro
