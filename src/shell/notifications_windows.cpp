// Notifications as the tray icon's balloon; its click reaches the tray as the open command.
#include "shell/notifications.h"
#include "shell/tray_windows.h"

namespace velmaro {

namespace {
class BalloonNotifications final : public NotificationSink {
public:
    void show(const Notification& n) override { windowsTray().balloon(n.title, n.body, n.warning); }
};
} // namespace

std::unique_ptr<NotificationSink> platformNotificationSink(std::function<void()>) {
    return std::make_unique<BalloonNotifications>();
}

} // namespace velmaro
