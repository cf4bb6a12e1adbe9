// The quit action of the interface process: runs at most once, from the tray, the API or a
// termination request.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/error.h"
#include "core/signals.h"

namespace velmaro {

class App;

class QuitOnce {
public:
    // `longestConnect`: how long to wait for a Connect or reconnection under way before
    // disconnecting.
    QuitOnce(std::shared_ptr<App> app, StopSignal& processQuit, std::function<void()> stopTray,
             std::chrono::milliseconds longestConnect);

    // The disconnect's failure when one was needed and failed; success otherwise, and for
    // every call after the first.
    Status operator()();

private:
    std::shared_ptr<App> app_;
    StopSignal& processQuit_;
    std::function<void()> stopTray_;
    std::chrono::milliseconds longestConnect_;
    std::atomic<bool> ran_{false};
};

} // namespace velmaro
