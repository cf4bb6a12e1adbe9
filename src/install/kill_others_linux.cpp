// Ends the other processes of the installed executable and the interface's browser windows.
#include <csignal>
#include <pwd.h>
#include <string>
#include <string_view>

#include "install/install.h"
#include "install/install_platform.h"
#include "install/interface_browser.h"
#include "install/proc_scan_linux.h"
#include "store/data_dir_linux.h"

namespace velmaro {

namespace {
std::string homeOf(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The profile folder the process's owner's interface gives its windows, from the process's
// own environment, which the browser got from the interface that started it.
std::string interfaceProfileOf(const ProcInfo& p) {
    auto env = [&](const char* name) -> std::string {
        const std::string prefix = std::string(name) + "=";
        for (const auto& e : p.env)
            if (e.starts_with(prefix))
                return e.substr(prefix.size());
        return {};
    };
    const std::string home = homeOf(p.uid);
    const std::string dir = userDataDirFrom(env, home.empty() ? "/tmp" : home);
    return dir + "/ui";
}
} // namespace

void killOthers() {
    for (const auto& p : otherProcesses(installedExe()))
        if (p.runsFile ||
            isInterfaceBrowser(p.exe, p.argv, {interfaceProfileOf(p)}, kLinuxBrowsers))
            signalAndWait(p, SIGKILL, 2000);
}

} // namespace velmaro
