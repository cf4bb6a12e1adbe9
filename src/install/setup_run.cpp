// The wizard's run: serve the page, open its window, install on request, launch the installed
// copy, end.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/signals.h"
#include "core/version.h"
#include "install/install.h"
#include "install/package_managed.h"
#include "install/setup_window.h"
#include "install/setup_wizard.h"
#include "shell/browser.h"
#include "shell/msgbox.h"
#include "web/webui.h"

namespace velmaro {

namespace {
// Shared by the page's tasks and the watch on the browser; it lives until the process ends.
struct SetupRun {
    StopSignal done;
    std::atomic<bool> launched{false};
    std::mutex browserMu;
    std::optional<Process> browser;
    std::function<void()> releaseInstanceLock;
    std::unique_ptr<Setup> setup;

    // Once only: a second click on "Lancer" before the window closes starts nothing more.
    void launch() {
        if (launched.exchange(true))
            return;
        releaseInstanceLock();
        (void)startDetached(installedExe(), {});
        {
            std::lock_guard lock(browserMu);
            if (browser)
                closeSetupWindow(*browser);
        }
        done.set();
    }

    // The window was closed without a launch: end, after a running installation. `browser` is
    // set before this watch starts and never reset.
    void watchBrowser() {
        for (;;) {
            {
                std::lock_guard lock(browserMu);
                if (!browser->running())
                    break;
            }
            if (done.waitFor(std::chrono::milliseconds(250)))
                return;
        }
        if (launched.load())
            return;
        setup->waitInstallEnd();
        if (!launched.load())
            done.set();
    }
};
} // namespace

void runSetup(const std::string& exePath, const InstallState& found,
              const std::function<void()>& releaseInstanceLock) {
    auto run = std::make_shared<SetupRun>();
    run->releaseInstanceLock = releaseInstanceLock;
    SetupMode m = setupMode(found.installedExists, found.installedVersion, kVersion);
    run->setup = std::make_unique<Setup>(
        packageManaged() ? std::string(kPackageManagedMode) : std::move(m.mode),
        [exePath]() -> Status {
            // Nothing is asked of the administrator that the package manager would undo.
            if (packageManaged())
                return fail(std::string(kPackageManagedText));
            return repair(exePath);
        },
        [run] { run->launch(); }, packageManaged() ? std::string() : std::move(m.warning));

    // No graphical session: there is nowhere to show the wizard.
    if (!hasDesktop()) {
        msgBox(kSetupTitle, kSetupCannotStart, kMsgError);
        return;
    }
    auto ui = WebUI::newWebUIGeneric(
        "setup.html",
        [run] {
            run->done.set();
            return Status{};
        },
        [run](HttpRequest req, HttpReply reply) { run->setup->ServeHTTP(req, reply); });
    if (!ui) {
        msgBox(kSetupTitle, kSetupCannotStart, kMsgError);
        return;
    }
    WebUI& web = **ui;
    std::thread([&web] { web.Serve(); }).detach();

    // The token's own address on Windows, a single-use one where other users can read the
    // browser's command line (Linux).
    auto url = commandLineAddress(WindowAddress{web.URL(), [&web] { return web.LaunchURL(); }});
    if (!url) {
        msgBox(kSetupTitle, kSetupCannotStart, kMsgError);
        return;
    }
    if (auto browser = openSetupWindow(*url)) {
        {
            std::lock_guard lock(run->browserMu);
            run->browser = std::move(browser);
        }
        std::thread([run] { run->watchBrowser(); }).detach();
    }

    run->done.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The server and the tasks (which hold `run`) end with the process, which exits right after.
    (void)ui->release();
}

} // namespace velmaro
