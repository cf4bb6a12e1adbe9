#include "shell/window.h"

#include "core/files.h"
#include "shell/browser.h"
#include "store/store.h"
#include "sys/process.h"

namespace velmaro {

std::vector<std::string> browserArguments(const std::string& url, const std::string& profileDir,
                                          const std::string& windowSize) {
    std::vector<std::string> args{
        "--app=" + url,        "--window-size=" + windowSize, "--user-data-dir=" + profileDir,
        "--no-first-run",      "--no-default-browser-check",  "--disable-sync",
        "--disable-extensions"};
    // The pages are the program's own French interface: no offer to translate them.
    args.emplace_back("--disable-features=Translate");
    for (auto& extra : editionBrowserArguments())
        args.push_back(std::move(extra));
    return args;
}

std::string browserProfileDir() {
    return userDataDir() + pathSeparator() + "ui";
}

std::optional<Process> startBrowserWindow(const std::string& browser, const BrowserWindow& window,
                                          const EnvReader& env) {
    if (!browser.empty()) {
        // The browser's own diagnostics are not ours to show.
        ProcessOptions opts;
        opts.output = Output::Discard;
        opts.ownProcessGroup = window.ownProcessGroup;
        if (auto started = startProgram(
                browser, browserArguments(window.url, window.profileDir, window.windowSize), opts))
            return std::move(*started);
    }
    Command handler = defaultHandler(window.url, env);
    // Not waited for: the handler hands the address on and its end tells nothing.
    (void)startProgram(handler.program, handler.args, {.output = Output::Discard});
    return std::nullopt;
}

void launchWindow(const std::string& browser, const std::string& url, const std::string& profileDir,
                  const EnvReader& env) {
    // Dropping the process leaves the browser running; it is reaped when it ends.
    (void)startBrowserWindow(browser, {.url = url, .profileDir = profileDir}, env);
}

std::string browserPath() {
    return firstExisting(browserCandidates(processEnv));
}

void openWindow(const WindowAddress& address) {
    if (!hasDesktop() || focusWindow())
        return;
    auto url = commandLineAddress(address);
    if (!url)
        return; // the running interface gave no address: there is nothing to open
    launchWindow(browserPath(), *url, browserProfileDir(), processEnv);
}

} // namespace velmaro
