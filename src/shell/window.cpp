// Provisional window opener: prints the address to open, for the user or a script to use.
#include "shell/window.h"

#include <cstdio>

namespace velmaro {

void openWindow(const std::string& url) {
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
}

} // namespace velmaro

namespace velmaro {
std::string browserPath() {
    return "/usr/bin/chromium";
}
void openWithDefaultHandler(const std::string&) {}
} // namespace velmaro
