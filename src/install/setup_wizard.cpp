// Provisional setup wizard: the installed copy is started as it is.
#include "install/setup_wizard.h"

#include "install/install.h"

namespace velmaro {

InstallState withoutSetupWizard(const InstallState& s) {
    if (!s.needsSetup)
        return s;
    return InstallState{.runningInstalled = true, .needsSetup = false, .installedExists = true};
}

void runSetup(const std::string&, bool, const std::function<void()>& releaseInstanceLock) {
    releaseInstanceLock();
}

} // namespace velmaro
