// What the App tells the desktop of: the events a notification reports while the window is not
// in front.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmaro {

enum class AppEventKind {
    TunnelDropped, // the tunnel went from on to not on while the user wanted it up
    TunnelBack,    // on again after such a drop, without the user connecting
    DeviceRemoved, // the service forgot the device (not an unpairing from here)
    TestFailed,    // a connection test ended with a failed line
};

struct AppEvent {
    AppEventKind kind = AppEventKind::TunnelDropped;
    // TunnelDropped: the helper holds the leak block, so nothing leaves unprotected.
    bool blocked = false;
    // TestFailed: the names of the failed lines in their order, and the test's line count.
    std::vector<std::string> failedChecks;
    std::size_t checks = 0;
    bool operator==(const AppEvent&) const = default;
};

} // namespace velmaro
