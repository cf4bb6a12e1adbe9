// Until the desktop dialogs arrive, the message goes to standard error.
#include <cstdio>

#include "shell/msgbox.h"

namespace velmaro {

void msgBox(const std::string& title, const std::string& text, int) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

} // namespace velmaro
