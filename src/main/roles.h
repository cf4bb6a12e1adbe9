// Which role the executable plays, decided from the command line and whether the service
// control manager started it.
#pragma once

#include <string>
#include <vector>

#include "install/install_state.h"

namespace velmaro {

enum class Role { TunnelService, HelperService, Install, Uninstall, Interface };

Role decideRole(const std::vector<std::string>& args, bool startedByServiceManager);
bool hasArg(const std::vector<std::string>& args, const std::string& arg);

enum class StartupAction { SecondInstance, SetupWizard, HandOver, RunHere };

StartupAction decideStartup(bool mutexExisted, const InstallState& s);

// The process entry of every role; returns the exit code.
int velmaroMain(const std::string& exePath, const std::vector<std::string>& args,
                bool startedByServiceManager);

} // namespace velmaro
