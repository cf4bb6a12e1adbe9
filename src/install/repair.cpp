#include "install/repair.h"

#include "install/install.h"
#include "install/install_messages.h"

namespace velmaro {

Status repairWith(const RepairDeps& d, const std::string& exePath) {
    if (d.elevated())
        return d.install(exePath);
    // Whatever went wrong (a refused prompt, a failure to start, the time limit), the user
    // is told the one thing they can act on.
    auto code = d.runElevated(exePath, "--install");
    if (!code)
        return fail(std::string(kRepairNeedsAdminText));
    if (*code != 0)
        return fail(kRepairFailedPrefix + std::to_string(*code) + ").");
    return {};
}

Status repair(const std::string& exePath) {
    return repairWith({.elevated = isElevated, .install = doInstall, .runElevated = runElevated},
                      exePath);
}

} // namespace velmaro
