#include "install/setup_window.h"

#include "shell/browser.h"

namespace velmaro {

std::optional<Process> openSetupWindow(const std::string& url) {
    if (const std::string browser = browserPath(); !browser.empty()) {
        ProcessOptions opts;
        opts.output = Output::Discard;
        opts.ownProcessGroup = true;
        if (auto p =
                startProgram(browser, browserArguments(url, setupProfileDir(), "900,720"), opts))
            return std::move(*p);
    }
    // Not waited for: the handler hands the address on and its end tells nothing.
    const Command handler = defaultHandler(url, processEnv);
    (void)startProgram(handler.program, handler.args, {.output = Output::Discard});
    return std::nullopt;
}

} // namespace velmaro
