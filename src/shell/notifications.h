// Desktop notifications of the App's events: their texts, and the rules that decide which are
// shown: none while the window has the focus (the window says it itself), and at most one per
// event however often the tunnel comes and goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_events.h"

namespace velmaro {

struct Notification {
    std::string title, body;
    bool warning = false; // something went wrong, as opposed to good news
    bool operator==(const Notification&) const = default;
};

// The texts, in the window's words. They hold no markup character (&, <, >): a server that
// reads markup in a notification's body shows them as written.
Notification notificationFor(const AppEvent& e);

// Notifications of one kind (the tunnel's state, the device, the connection test) closer than
// this to the previous one are merged into one, shown at the end of the interval.
inline constexpr std::chrono::milliseconds kNotificationInterval{10'000};
// A focus report counts for this long: the window polls once a second, and a window that
// closed says nothing more.
inline constexpr std::chrono::milliseconds kFocusReportLife{2'500};

// The decisions, apart from threads and clocks so that tests can drive any sequence. An event
// is shown at once unless its kind had one less than an interval ago; then it waits until the
// interval ends, replacing any that waited already, and is dropped if it says what the last one
// said (down, up and down again within the interval: nothing more to tell). What the window
// showed with the focus counts as told.
class NotificationRules {
public:
    using Clock = std::chrono::steady_clock;
    explicit NotificationRules(std::chrono::milliseconds interval = kNotificationInterval)
        : interval_(interval) {}

    void windowFocus(bool focused, Clock::time_point at);
    // What to show now for `e`, if anything.
    std::optional<Notification> offer(const AppEvent& e, Clock::time_point at);
    // A waiting notification whose time has come, if any; call until it gives none.
    std::optional<Notification> due(Clock::time_point at);
    // When due() has something next.
    [[nodiscard]] std::optional<Clock::time_point> nextDue() const;

private:
    struct Kind {
        std::optional<Clock::time_point> lastAt;
        std::optional<Notification> last, waiting;
    };
    std::optional<Notification> present(Kind& kind, Notification n, Clock::time_point at);

    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> focusedUntil_;
    Kind kinds_[3]; // tunnel, device, test
};

// The rules on a timer of their own, safe from any thread. Until start() events are dropped
// (focus reports are kept).
class Notifier {
public:
    using Show = std::function<void(const Notification&)>;
    explicit Notifier(std::chrono::milliseconds interval = kNotificationInterval)
        : rules_(interval) {}
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // `show` runs under the notifier's lock, from the caller's thread or the timer's: it must
    // only queue the notification.
    void start(Show show);
    void event(const AppEvent& e);
    void windowFocus(bool focused);

private:
    void timerLoop();

    std::mutex mu_;
    std::condition_variable cv_;
    NotificationRules rules_;
    Show show_;
    bool ending_ = false;
    std::thread timer_;
};

// The desktop's own notifications: the session bus's notification server on Linux, the tray
// icon's balloon on Windows.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // Safe from any thread; never waits.
    virtual void show(const Notification& n) = 0;
};

// The process's sink. A click on a notification runs `open` (Windows: the tray icon receives
// the click and runs its own open action).
std::unique_ptr<NotificationSink> platformNotificationSink(std::function<void()> open);

} // namespace velmaro
