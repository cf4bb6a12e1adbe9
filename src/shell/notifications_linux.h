// Notifications through the desktop's notification server on the session bus
// (org.freedesktop.Notifications), with a GDBus connection and a loop of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/notifications.h"

namespace velmaro {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The action a server invokes when the notification itself is clicked.
inline constexpr const char* kDefaultAction = "default";

// A sink on the bus at `busAddress` (empty: no bus, nothing is shown). Each notification
// replaces the one shown before; a click on it (the "default" action, signalled by the server
// that showed it, for its id) runs `open` on the sink's loop thread.
std::unique_ptr<NotificationSink> newBusNotifications(std::string busAddress,
                                                      std::function<void()> open);

} // namespace velmaro
