// Installation state, install, uninstall and the setup wizard, as the entry point uses them.
#pragma once

#include <string>

#include "core/error.h"
#include "main/roles.h"

namespace velmaro {

InstallState installState(const std::string& exePath);
Status doInstall(const std::string& exePath);
Status doUninstall();
// Starts `exePath arg` elevated, waits for it, and returns its exit code.
Result<int> runElevated(const std::string& exePath, const std::string& arg);
std::string installedExe();
bool isElevated();

class InstanceLock;
void runSetup(const std::string& exePath, bool installedExists, InstanceLock& lock);

} // namespace velmaro
