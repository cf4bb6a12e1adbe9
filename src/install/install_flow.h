// The order of the install and uninstall steps, apart from how each step is done, so that the
// order, the texts and the failures that are ignored are one portable routine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace velmaro {

// What an update stopped, to be started again afterwards.
struct StoppedForUpdate {
    bool helper = false; // a helper of the installation in place was registered or running
    bool tunnel = false; // a tunnel that starts with the system was stopped, not deleted
};

// The steps as this machine does them. Failures that the routine ignores are still reported,
// so that a test can make every step fail.
//
// An install or update stages everything first (the new files under temporary names, the
// data folder), then stops the services and swaps the files; the helper's registration is
// changed in place. Should the swap or the new helper's start fail, the previous files go
// back and the previous helper starts again: a failed update leaves the version it found.
class InstallSteps {
public:
    virtual ~InstallSteps() = default;
    virtual bool elevated() = 0;
    virtual std::string installDir() = 0;
    virtual std::string installedExe() = 0;
    virtual bool sameFile(const std::string& a, const std::string& b) = 0;
    virtual Status makeInstallDir(const std::string& dir) = 0;
    // Writes the new copy of the executable beside the installed one.
    virtual Status stageExe(const std::string& from, const std::string& to) = 0;
    virtual Status stagePayload(const std::string& dir) = 0;
    // Removes whatever was staged and not swapped in.
    virtual void discardStaged() = 0;
    virtual Status prepareDataDir() = 0;
    // Stops the helper and keeps its registration; a tunnel that starts with the system is
    // stopped and kept too (its leak block stays), any other tunnel service is deleted. Only
    // a service manager that cannot be reached fails, and then nothing was stopped.
    virtual Result<StoppedForUpdate> stopForUpdate() = 0;
    virtual void killOthers() = 0;
    // Moves the staged files into place (with the executable when `withExe`); all or nothing.
    virtual Status swapFiles(bool withExe) = 0;
    // Puts back the files that the swap replaced.
    virtual Status restoreFiles() = 0;
    // Once the new helper runs: the payload's previous copies go (the executable's stays).
    virtual void finishSwap() = 0;
    // Registers the helper (in place when it exists) and starts it.
    virtual Status startHelper() = 0;
    // After a failed update: the previous registration, and the previous helper started.
    virtual Status restartPreviousHelper() = 0;
    virtual Status startTunnel() = 0;
    virtual Status helloOnce() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
    virtual Status addUninstallEntry() = 0;
    virtual Status addShortcut() = 0;

    // Uninstall: stops and deletes the tunnel service, then the helper's; only a service
    // manager that cannot be reached fails.
    virtual Status stopServices() = 0;
    // Takes away the tunnel's leak block, which outlives the services that held it; none is
    // success.
    virtual Status liftLeakBlock() = 0;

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
// (`userStepsOutside`), the device is released and the user's autostart entry and data go once
// the elevated copy has succeeded; otherwise the elevated copy does it all.
Result<uint32_t> uninstallFromUserWith(InstallSteps& s, bool userStepsOutside,
                                       const std::function<Result<uint32_t>()>& elevate);

} // namespace velmaro
