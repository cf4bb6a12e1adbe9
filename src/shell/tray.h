// The notification-area icon and its menu.
#pragma once

#include <functional>
#include <memory>

namespace velmaro {

class App;

// Runs the tray's message loop on the calling thread until stopTray.
void runTray(std::shared_ptr<App> app, std::function<void()> open, std::function<void()> quit);
// Makes runTray return; safe from any thread, and before runTray has started.
void stopTray();

} // namespace velmaro
