// The platform's side of installing: each edition has its own way of registering the helper,
// listing the program and removing what it installed. Behind InstallSteps (install_flow.h).
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "install/install_flow.h"
#include "install/service_removal.h"

namespace velmaro {

// Tunnel service first, then the helper (Linux: also a helper started without systemd).
Status stopInstalledServices(const Sleeper& sleep);

// What an update stopped, and the helper's registration as it was (Linux: the unit file's
// text; nothing when there was none, and always nothing on Windows, whose registration does
// not change between versions).
struct HelperBeforeUpdate {
    StoppedForUpdate stopped;
    std::optional<std::string> registration;
};
// See InstallSteps::stopForUpdate.
Result<HelperBeforeUpdate> stopServicesForUpdate(const Sleeper& sleep);
// Registers the helper, changing an existing registration in place, and starts it.
Status startHelperService();
// Puts the registration found before an update back, and starts the helper.
Status restartHelperService(const HelperBeforeUpdate& before);
// Starts the tunnel service that an update stopped.
Status startTunnelService();
// Ends the other processes of the installed executable and the interface's browser windows,
// never this process nor the one that waits for it.
void killOthers();
Status makeInstallFolder(const std::string& dir);
// What the copied executable needs before it can run (Linux: its mode).
Status finishInstalledExe(const std::string& path);
Status addUninstallEntry();
Status removeUninstallEntry();
Status addShortcut();
Status removeShortcut();
Status removeInstallFolder(const std::string& dir);
Status removeTree(const std::string& dir);
// What the helper leaves outside its data folder once stopped (Linux: its run folder).
Status removeHelperLeftovers();
// Whether this process can open the calling user's device secret and reach their folders.
bool userStepsInThisProcess();
// Whether "--uninstall" without rights runs the device's steps before asking for them.
bool userStepsOutsideElevation();

} // namespace velmaro
