// The order of the install and uninstall steps, apart from how each step is done, so that the
// order, the texts and the failures that are ignored are one portable routine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace velmaro {

// The steps as this machine does them. Failures that the routine ignores are still reported,
// so that a test can make every step fail.
class InstallSteps {
public:
    virtual ~InstallSteps() = default;
    virtual bool elevated() = 0;
    virtual std::string installDir() = 0;
    virtual std::string installedExe() = 0;
    virtual bool sameFile(const std::string& a, const std::string& b) = 0;
    // Stops and deletes the tunnel service, then the helper's; only a service manager that
    // cannot be reached fails.
    virtual Status stopServices() = 0;
    virtual void killOthers() = 0;
    virtual Status makeInstallDir(const std::string& dir) = 0;
    virtual Status copyFile(const std::string& from, const std::string& to) = 0;
    virtual Status writePayload(const std::string& dir) = 0;
    virtual Status prepareDataDir() = 0;
    virtual Status startHelper() = 0;
    virtual Status helloOnce() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
    virtual Status addUninstallEntry() = 0;
    virtual Status addShortcut() = 0;

    // The device's own steps, which need the user's secret and the user's folders.
    [[nodiscard]] virtual bool userStepsHere() = 0;
    virtual Status releaseDevice() = 0;
    virtual Status removeAutostart() = 0;
    virtual Status removeUserData() = 0;

    virtual Status removeUninstallEntry() = 0;
    virtual Status removeDataDir() = 0;
    virtual Status removeShortcut() = 0;
    // Removes the install directory once nothing runs from it any more.
    virtual Status removeInstallDir(const std::string& dir) = 0;
};

inline constexpr int kHelloAttempts = 40;
inline constexpr std::chrono::milliseconds kHelloPause{250};

Status doInstallWith(InstallSteps& s, const std::string& exePath);
Status doUninstallWith(InstallSteps& s);
// The package manager's removal of a package installation: the tunnel and the helper stopped,
// the interfaces ended, the leak block lifted and the machine data removed; the program's
// files are the package's, and its manager removes them.
Status doPackageCleanupWith(InstallSteps& s);
// "--uninstall" without administrator rights. When the device's steps cannot run elevated
// (`userStepsOutside`), the device is released before the elevated copy runs and the user's
// autostart entry and data go once it has succeeded; otherwise the elevated copy does it all.
Result<uint32_t> uninstallFromUserWith(InstallSteps& s, bool userStepsOutside,
                                       const std::function<Result<uint32_t>()>& elevate);

} // namespace velmaro
