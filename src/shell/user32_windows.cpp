#include "shell/user32_windows.h"

namespace velmaro {

namespace {
template <class Fn> void resolve(HMODULE module, const char* name, Fn& into) {
    into = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}
} // namespace

const User32& user32() {
    static const User32 fns = [] {
        User32 f;
        // From the system directory only, never from beside the executable.
        HMODULE module = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return f;
        resolve(module, "FindWindowW", f.findWindowW);
        resolve(module, "ShowWindow", f.showWindow);
        resolve(module, "SetForegroundWindow", f.setForegroundWindow);
        resolve(module, "MessageBoxW", f.messageBoxW);
        return f;
    }();
    return fns;
}

} // namespace velmaro
