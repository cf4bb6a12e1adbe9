#include "shell/tray.h"

#include <optional>
#include <string>

#include "app/app.h"
#include "core/signals.h"
#include "core/thread_start.h"
#include "shell/tray_driver.h"
#include "shell/tray_view.h"

namespace velmaro {

namespace {
// Shows a state only when it differs from the one shown last, so that the icon is not
// reloaded on every poll.
void refreshLoop(TrayBackend& backend, const std::function<nlohmann::json()>& snapshot,
                 std::chrono::milliseconds period, const std::shared_ptr<StopSignal>& ended) {
    // None before the first refresh, so that the first state is always shown (the empty one
    // of a state that is not a text included).
    std::optional<std::string> lastShown;
    TrayView view;
    while (!ended->waitFor(period)) {
        const std::string observed = trayObservedState(snapshot());
        if (observed == lastShown)
            continue;
        view = trayViewFor(observed, view);
        backend.show(view);
        lastShown = observed;
    }
}

void onCommand(TrayCommand command, const TrayActions& actions) {
    switch (command) {
    case TrayCommand::Open:
        return actions.open();
    case TrayCommand::Quit:
        return actions.quit();
    case TrayCommand::Connect:
        // Decided from the state at the click, not from the entry's title, which may be up
        // to one refresh behind.
        return actions.background([actions] {
            if (trayClickDisconnects(actions.snapshot()))
                actions.disconnect();
            else
                actions.connect();
        });
    case TrayCommand::ChangeAddress:
        return actions.background([actions] { actions.rotate(); });
    }
}
} // namespace

void driveTray(TrayBackend& backend, const TrayActions& actions, std::chrono::milliseconds period) {
    auto ended = std::make_shared<StopSignal>();
    auto ready = [&backend, actions, period, ended] {
        actions.background([&backend, actions, period, ended] {
            refreshLoop(backend, actions.snapshot, period, ended);
        });
    };
    backend.run(TrayView{}, ready, [&actions](TrayCommand c) { onCommand(c, actions); });
    ended->set();
}

TrayActions trayActionsFor(std::shared_ptr<App> app, std::function<void()> open,
                           std::function<void()> quit) {
    return {
        .snapshot = [app] { return app->State(); },
        .connect = [app] { (void)app->Connect(); },
        .disconnect = [app] { (void)app->Disconnect(); },
        .rotate = [app] { (void)app->Rotate(); },
        .open = std::move(open),
        .quit = std::move(quit),
        // A click that finds no thread to run on is dropped; the loop goes on.
        .background =
            [](std::function<void()> work) { (void)startDetachedThread(std::move(work)); },
    };
}

void runTray(std::shared_ptr<App> app, std::function<void()> open, std::function<void()> quit) {
    driveTray(platformTray(), trayActionsFor(std::move(app), std::move(open), std::move(quit)),
              kTrayPeriod);
}

void stopTray() {
    platformTray().stop();
}

} // namespace velmaro
