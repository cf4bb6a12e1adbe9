#include "main/gui.h"

#include <chrono>
#include <thread>

#include "app/app.h"
#include "core/files.h"
#include "core/text.h"
#include "core/thread_start.h"
#include "install/autostart.h"
#include "install/install.h"
#include "main/instance_lock.h"
#include "main/launch_request.h"
#include "main/quit_action.h"
#include "pipe/engine.h"
#include "shell/msgbox.h"
#include "shell/notifications.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "sys/descriptor_limit.h"
#include "sys/process.h"
#include "sys/termination_request.h"
#include "web/closing_notice.h"
#include "web/webui.h"

namespace velmaro {

namespace {
constexpr std::chrono::milliseconds kQuitAnswerTime{200};
// A page polls every second.
constexpr std::chrono::milliseconds kPageNoticeTime{1500};

void showRunningInstance(const Store& st) {
    auto addr = readFile(st.path("ui.addr"));
    if (!addr)
        return;
    const std::string openURL = trimSpace(*addr);
    openWindow({.openURL = openURL, .launchURL = [openURL] { return requestLaunchURL(openURL); }});
}

void runHere(std::shared_ptr<Store> st, const std::vector<std::string>& args) {
    // Before any thread starts (the secret store's bus client may start some), so that a
    // logout's SIGTERM reaches the quit action instead of ending the process on the spot.
    holdTerminationRequests();
    raiseDescriptorLimit();
    // Started once the window can be opened, before the App's loops can report anything.
    auto notifier = std::make_shared<Notifier>();
    auto app =
        newApp(pipeEngine(), st,
               platformHooks{
                   .setAutostart = setAutostart,
                   .event = [notifier](const AppEvent& e) { notifier->event(e); },
                   .windowFocus = [notifier](bool focused) { notifier->windowFocus(focused); },
               });
    StopSignal processQuit;
    auto quit = std::make_shared<QuitOnce>(
        app, processQuit, [] { stopTray(); }, kLongestConnect);
    // The open page hears of the quit from its next poll, whoever asked for it.
    auto closing = std::make_shared<ClosingNotice>();
    // The address file goes with the action itself: at the end of a Windows session the
    // process may be ended as soon as the tray window has answered, before the tray's loop
    // returns here.
    auto quitAction = [quit, closing, addrFile = st->path("ui.addr")] {
        closing->begin();
        Status done = (*quit)();
        (void)removeFile(addrFile);
        return done;
    };
    auto quitIgnoringResult = [quitAction] { (void)quitAction(); };
    onTerminationRequest(quitIgnoringResult);

    auto ui = newWebUI(app, quitAction, closing);
    if (!ui || !startDetachedThread([&web = **ui] { web.Serve(); })) {
        msgBox("VELMARO VPN", "Impossible de démarrer l'interface locale.", kMsgError);
        return;
    }
    WebUI& web = **ui;
    writeAddrFile(st->dir(), web);

    // Each opening gets a fresh launch address, so that a tray click long after start-up
    // still opens a window.
    const WindowAddress address{.openURL = web.URL(),
                                .launchURL = [&web] { return web.LaunchURL(); }};
    auto openAction = [address] { openWindow(address); };
    // Kept for the process's life: its loop ends with the process.
    std::shared_ptr<NotificationSink> sink = platformNotificationSink(openAction);
    notifier->start([sink](const Notification& n) { sink->show(n); });
    app->Start();
    bool openNow = !hasArg(args, "--background") || !app->State()["paired"].get<bool>();
    // Without a thread for it the window stays closed; the tray still opens it.
    if (openNow)
        (void)startDetachedThread([openAction] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            openAction();
        });

    runTray(app, openAction, quitIgnoringResult);
    processQuit.wait();
    (void)removeFile(st->path("ui.addr"));
    // Time for the quit's own answer to go out, and for an open page to hear of the end.
    closing->awaitPage(kQuitAnswerTime, kPageNoticeTime);
    // The web server and any task still running end with the process.
    (void)ui->release();
}
} // namespace

void runGUI(const std::string& exePath, const std::vector<std::string>& args,
            const InstallStateFn& stateFn) {
    std::shared_ptr<Store> st = newStore();
    auto lock = InstanceLock::create(st->dir());
    const bool existed = lock->existed();
    const InstallState s = stateFn ? stateFn(exePath) : installState(exePath);

    switch (decideStartup(existed, s)) {
    case StartupAction::SecondInstance:
        return showRunningInstance(*st);
    case StartupAction::SetupWizard:
        return runSetup(exePath, s, [&lock] { lock->close(); });
    case StartupAction::HandOver: {
        lock->close();
        std::vector<std::string> handOver;
        if (hasArg(args, "--background"))
            handOver.push_back("--background");
        // The installed copy takes over; should it not start, there is nobody left to tell.
        (void)startDetached(installedExe(), handOver);
        return;
    }
    case StartupAction::RunHere:
        return runHere(std::move(st), args);
    }
}

} // namespace velmaro
