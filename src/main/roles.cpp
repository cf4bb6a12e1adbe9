#include "main/roles.h"

#include <algorithm>

#include "core/tunnel_params.h"
#include "helper/helper_service.h"
#include "install/install.h"
#include "install/package_managed.h"
#include "main/gui.h"
#include "shell/msgbox.h"
#include "tunnel/tunnel_service.h"

namespace velmaro {

bool hasArg(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

namespace {
// "--tunnelservice" counts only as the first argument and only with a path after it.
bool isTunnelService(const std::vector<std::string>& args) {
    return args.size() >= 2 && args[0] == "--tunnelservice";
}
} // namespace

Role decideRole(const std::vector<std::string>& args, bool startedByServiceManager) {
    if (startedByServiceManager || hasArg(args, "--helper"))
        return isTunnelService(args) ? Role::TunnelService : Role::HelperService;
    if (isTunnelService(args))
        return Role::TunnelService;
    if (hasArg(args, "--install"))
        return Role::Install;
    if (hasArg(args, "--uninstall"))
        return Role::Uninstall;
    return Role::Interface;
}

StartupAction decideStartup(bool mutexExisted, const InstallState& s) {
    if (mutexExisted) {
        if (s.runningInstalled || !s.needsSetup)
            return StartupAction::SecondInstance;
        return StartupAction::SetupWizard;
    }
    if (s.needsSetup)
        return StartupAction::SetupWizard;
    return s.runningInstalled ? StartupAction::RunHere : StartupAction::HandOver;
}

namespace {
constexpr char kTitle[] = "VELMARO VPN";

int runUninstall(const std::string& exePath) {
    // The package's removal script runs the system's part of the uninstall, silently.
    if (packageManaged() && runByPackageScript())
        return doUninstall() ? 0 : 1;
    if (packageManaged()) {
        msgBox(kTitle, kRemovePackageText, kMsgError);
        return 1;
    }
    if (!isElevated()) {
        auto code = uninstallFromUser(exePath);
        return (!code || *code != 0) ? 1 : 0;
    }
    if (auto r = doUninstall(); !r) {
        msgBox(kTitle, "Désinstallation impossible : " + r.error().text, kMsgError);
        return 1;
    }
    msgBox(kTitle, "VELMARO VPN a été désinstallé.", kMsgInfo);
    return 0;
}
} // namespace

int velmaroMain(const std::string& exePath, const std::vector<std::string>& args,
                bool startedByServiceManager) {
    initHostnamePattern();
    switch (decideRole(args, startedByServiceManager)) {
    case Role::TunnelService:
        return runTunnelService(args[1]) ? 0 : 1;
    case Role::HelperService:
        return runHelperService();
    case Role::Install:
        if (auto r = doInstall(exePath); !r) {
            msgBox(kTitle, "Installation impossible : " + r.error().text, kMsgError);
            return 1;
        }
        return 0;
    case Role::Uninstall:
        return runUninstall(exePath);
    case Role::Interface:
        runGUI(exePath, args);
        return 0;
    }
    return 0;
}

} // namespace velmaro
