#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "install/setup_window.h"
#include "store/store.h"

namespace velmaro {

std::string setupProfileDir() {
    // The runtime folder is the user's own (mode 0700); a fixed name in /tmp could be
    // prepared by another user.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        return std::string(run) + "/velmaro-vpn-setup";
    return userDataDir() + "/setup-ui";
}

void closeSetupWindow(Process& browser) {
    const pid_t group = browser.pid();
    if (group > 0)
        ::kill(-group, SIGTERM);
    if (!browser.wait(std::chrono::seconds(5))) {
        if (group > 0)
            ::kill(-group, SIGKILL);
        browser.kill();
    }
}

} // namespace velmaro
