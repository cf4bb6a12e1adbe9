// Provisional installation layer: every copy runs the interface itself.
#include "install/install.h"

namespace velmaro {

InstallState installState(const std::string&) {
    return InstallState{};
}

Status doInstall(const std::string&) {
    return fail("installation indisponible dans cette version");
}

Status doUninstall() {
    return fail("désinstallation indisponible dans cette version");
}

Result<int> runElevated(const std::string&, const std::string&) {
    return fail("élévation indisponible dans cette version");
}

std::string installedExe() {
    return {};
}

Status repair(const std::string&) {
    return fail("installation indisponible dans cette version");
}

} // namespace velmaro
