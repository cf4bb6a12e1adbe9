#include "install/setup_window.h"

#include "shell/window.h"

namespace velmaro {

std::vector<std::string> setupBrowserArgs(const std::string& url, const std::string& profile) {
    return {"--app=" + url,        "--window-size=900,720",      "--user-data-dir=" + profile,
            "--no-first-run",      "--no-default-browser-check", "--disable-sync",
            "--disable-extensions"};
}

std::optional<Process> openSetupWindow(const std::string& url) {
    if (const std::string browser = browserPath(); !browser.empty()) {
        ProcessOptions opts;
        opts.output = Output::Discard;
        opts.ownProcessGroup = true;
        if (auto p = startProgram(browser, setupBrowserArgs(url, setupProfileDir()), opts))
            return std::move(*p);
    }
    openWithDefaultHandler(url);
    return std::nullopt;
}

} // namespace velmaro
