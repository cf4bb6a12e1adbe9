// The Linux tray: a StatusNotifierItem with its menu over the session bus, shown by whichever
// notification host has registered as the StatusNotifierWatcher.
#pragma once

#include <memory>
#include <string>

#include "shell/tray_backend.h"

namespace velmaro {

inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayItemInterface = "org.kde.StatusNotifierItem";
// The watcher's bus name, which is also its interface's name.
inline constexpr const char* kTrayWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kTrayWatcherPath = "/StatusNotifierWatcher";

// A tray on the bus at `busAddress` (a D-Bus address; empty: no bus, so no icon). The item
// registers with the watcher whenever one appears, so a host that restarts shows it again.
// Without a bus, or when the bus does not answer, run() only waits for stop() and `ready` is
// not called: there is no icon for the portable logic to update.
std::unique_ptr<TrayBackend> newStatusNotifierTray(std::string busAddress);

} // namespace velmaro
