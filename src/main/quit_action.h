// The quit action of the interface process: runs at most once, from the tray or the API.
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
    // `longestConnect`: how long to wait for a Connect under way before disconnecting.
    QuitOnce(std::shared_ptr<App> app, StopSignal& processQuit, std::function<void()> stopTray,
             std::chrono::milliseconds longestConnect);

    // The disconnect's result when one was made (so that a caller can say the tunnel stayed
    // up); success otherwise, and for every call after the first.
    Status operator()();

private:
    std::shared_ptr<App> app_;
    StopSignal& processQuit_;
    std::function<void()> stopTray_;
    std::chrono::milliseconds longestConnect_;
    std::atomic<bool> ran_{false};
};

} // namespace velmaro
