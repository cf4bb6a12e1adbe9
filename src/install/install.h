// Installation: where the program lives, install, update, repair, uninstall, and the setup
// wizard, as the entry point and the wizard use them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "install/install_state.h"

namespace velmaro {

// Windows: the system's Program Files folder joined with "VELMARO VPN". Linux:
// /opt/velmaro-vpn. A test build takes %ProgramFiles% / $VELMARO_PREFIX when set.
std::string installDir();
// The install directory joined with the executable's name.
std::string installedExe();
// Whether two paths name the same file. Windows: the absolute paths compared without regard
// to letter case. Linux: the same device and inode. A path that cannot be resolved never
// names the same file.
bool sameFile(const std::string& a, const std::string& b);
bool isElevated();

// Starts `exePath params` with administrator rights (Windows: the "runas" verb; Linux:
// pkexec), waits up to 3 minutes and gives its exit code. A refused request is an error.
Result<uint32_t> runElevated(const std::string& exePath, const std::string& params);
// Installs with elevation, in this process when it is elevated, else through an elevated copy
// of `exePath` started with "--install".
Status repair(const std::string& exePath);

InstallState installState(const std::string& exePath);
Status doInstall(const std::string& exePath);
Status doUninstall();
// The "--uninstall" switch in a process without administrator rights: what must run as the
// user (Linux: releasing the device, whose secret opens for its owner only), the elevated copy
// of `exePath`, then the user's own leftovers once that copy succeeded. Gives the copy's exit
// code.
Result<uint32_t> uninstallFromUser(const std::string& exePath);

// Runs the setup wizard until it ends. It takes over the interface's single-instance guard:
// `releaseInstanceLock` gives it up, before the installed copy starts.
void runSetup(const std::string& exePath, const InstallState& found,
              const std::function<void()>& releaseInstanceLock);

} // namespace velmaro
