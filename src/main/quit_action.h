// The quit action of the interface process: runs at most once, from the tray or the API.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/signals.h"

namespace velmaro {

class App;

class QuitOnce {
public:
    QuitOnce(std::shared_ptr<App> app, StopSignal& processQuit, std::function<void()> stopTray)
        : app_(std::move(app)), processQuit_(processQuit), stopTray_(std::move(stopTray)) {}

    void operator()();

private:
    std::shared_ptr<App> app_;
    StopSignal& processQuit_;
    std::function<void()> stopTray_;
    std::atomic<bool> ran_{false};
};

} // namespace velmaro
