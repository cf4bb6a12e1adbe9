// Provisional tray: no icon yet; it holds the starting thread until the quit action.
#include "shell/tray.h"

#include "core/signals.h"

namespace velmaro {

namespace {
StopSignal& trayStop() {
    static StopSignal s;
    return s;
}
} // namespace

void runTray(std::shared_ptr<App>, std::function<void()>, std::function<void()>) {
    trayStop().wait();
}

void stopTray() {
    trayStop().set();
}

} // namespace velmaro
