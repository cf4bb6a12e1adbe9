// The browser window of the interface.
#pragma once

#include <string>

namespace velmaro {

// Brings the window on `url` to the front, or opens a new one on it.
void openWindow(const std::string& url);

} // namespace velmaro
