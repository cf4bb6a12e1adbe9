// The browser window of the interface.
#pragma once

#include <string>

namespace velmaro {

// Brings the window on `url` to the front, or opens a new one on it.
void openWindow(const std::string& url);
// The first supported browser found, or empty.
std::string browserPath();
// Hands `url` to the system's handler for web addresses; no wait, failure ignored.
void openWithDefaultHandler(const std::string& url);

} // namespace velmaro
