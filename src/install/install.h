// Installation state, install, uninstall and the setup wizard, as the entry point uses them.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "install/install_state.h"

namespace velmaro {

InstallState installState(const std::string& exePath);
Status doInstall(const std::string& exePath);
Status doUninstall();
// Starts `exePath arg` elevated, waits for it, and returns its exit code.
// Installs with elevation (asked for when needed); the wizard's install action.
Status repair(const std::string& exePath);
Result<int> runElevated(const std::string& exePath, const std::string& arg);
std::string installedExe();
bool isElevated();

// Runs the setup wizard until it ends. It takes over the interface's single-instance guard:
// `releaseInstanceLock` gives it up, before the installed copy starts.
void runSetup(const std::string& exePath, bool installedExists,
              const std::function<void()>& releaseInstanceLock);

} // namespace velmaro
