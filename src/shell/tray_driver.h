// The tray's portable logic, apart from the App and the platform so that tests can drive it
// with any sequence of snapshots and any backend.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/tray_backend.h"

namespace velmaro {

class App;

struct TrayActions {
    std::function<nlohmann::json()> snapshot;
    // The App's operations; their results are dropped.
    std::function<void()> connect, disconnect, rotate;
    // From runGUI; run on the loop thread.
    std::function<void()> open, quit;
    // Starts a task of its own (the refresh and the clicks that wait on the App).
    std::function<void(std::function<void()>)> background;
};

// Tasks are detached: they end with the process, which exits right after the tray.
TrayActions trayActionsFor(std::shared_ptr<App> app, std::function<void()> open,
                           std::function<void()> quit);

// Runs `backend` until it is stopped, refreshing what it shows every `period`. The refresh
// task ends at its next wake-up after the backend returns.
void driveTray(TrayBackend& backend, const TrayActions& actions, std::chrono::milliseconds period);

} // namespace velmaro
