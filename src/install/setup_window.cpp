#include "install/setup_window.h"

#include "shell/browser.h"

namespace velmaro {

std::vector<std::string> setupBrowserArgs(const std::string& url, const std::string& profile) {
    std::vector<std::string> args{
        "--app=" + url,        "--window-size=900,720",      "--user-data-dir=" + profile,
        "--no-first-run",      "--no-default-browser-check", "--disable-sync",
        "--disable-extensions"};
    for (auto& extra : editionBrowserArguments())
        args.push_back(std::move(extra));
    return args;
}

std::optional<Process> openSetupWindow(const std::string& url) {
    if (const std::string browser = browserPath(); !browser.empty()) {
        ProcessOptions opts;
        opts.output = Output::Discard;
        opts.ownProcessGroup = true;
        if (auto p = startProgram(browser, setupBrowserArgs(url, setupProfileDir()), opts))
            return std::move(*p);
    }
    // Not waited for: the handler hands the address on and its end tells nothing.
    const Command handler = defaultHandler(url, processEnv);
    (void)startProgram(handler.program, handler.args, {.output = Output::Discard});
    return std::nullopt;
}

} // namespace velmaro
