// The browser window of the interface: a browser in application mode on the loopback page,
// brought to the front when it is already open.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace velmaro {

// What a window may be opened on. `openURL` is the open address with the session token;
// `launchURL` gives a single-use address instead, for the editions on which other local users
// can read a process's command line (Linux): there the token never reaches a command line.
struct WindowAddress {
    std::string openURL;
    std::function<Result<std::string>()> launchURL;
};

// Brings the existing window to the front (it keeps its page), or starts the browser on the
// address, or else hands the address to the system's default handler. Reports nothing.
void openWindow(const WindowAddress& address);

// True when a top-level window titled "VELMARO VPN" existed and was brought to the front.
bool focusWindow();

// The first supported browser that exists, or empty.
std::string browserPath();

} // namespace velmaro
