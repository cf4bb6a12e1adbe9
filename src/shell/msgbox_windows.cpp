// MessageBoxW with no owner window; it blocks the calling thread until the box is closed.
#include "core/wide_windows.h"
#include "shell/msgbox.h"
#include "shell/user32_windows.h"

namespace velmaro {

void msgBox(const std::string& title, const std::string& text, int style) {
    if (auto fn = user32().messageBoxW)
        fn(nullptr, widen(text).c_str(), widen(title).c_str(), static_cast<UINT>(style));
}

} // namespace velmaro
