#include "install/setup_window.h"

#include "shell/browser.h"

namespace velmaro {

std::optional<Process> openSetupWindow(const std::string& url) {
    // Its own process group: closeSetupWindow ends the browser with all it started.
    return startBrowserWindow(browserPath(),
                              {.url = url,
                               .profileDir = setupProfileDir(),
                               .windowSize = "900,720",
                               .ownProcessGroup = true},
                              processEnv);
}

} // namespace velmaro
