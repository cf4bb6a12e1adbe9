// Ends the other processes of the installed executable and the interface's browser windows.
#include <csignal>
#include <string>

#include "install/install.h"
#include "install/install_platform.h"
#include "install/interface_browser.h"
#include "install/proc_scan_linux.h"

namespace velmaro {

void killOthers() {
    for (const auto& p : otherProcesses(installedExe())) {
        std::string line;
        for (const auto& a : p.argv)
            line += a + " ";
        if (p.runsFile || isInterfaceBrowser(line, kLinuxProfileTail))
            signalAndWait(p.pid, SIGKILL, 2000);
    }
}

} // namespace velmaro
