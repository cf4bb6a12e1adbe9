// MessageBoxW, resolved from user32 on first use so that the service roles never load it.
#include "core/wide_windows.h"
#include "shell/msgbox.h"

namespace velmaro {

namespace {
using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

MessageBoxFn messageBoxW() {
    static MessageBoxFn fn = [] {
        HMODULE user32 = ::LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return user32 ? reinterpret_cast<MessageBoxFn>(
                            reinterpret_cast<void*>(::GetProcAddress(user32, "MessageBoxW")))
                      : nullptr;
    }();
    return fn;
}
} // namespace

void msgBox(const std::string& title, const std::string& text, int style) {
    if (auto fn = messageBoxW())
        fn(nullptr, widen(text).c_str(), widen(title).c_str(), static_cast<UINT>(style));
}

} // namespace velmaro
