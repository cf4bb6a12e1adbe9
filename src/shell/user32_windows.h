// The user32 entry points of the window and the message box, resolved on first use: the
// service roles never call them and so never load user32.
#pragma once

#include <windows.h>

namespace velmaro {

struct User32 {
    HWND(WINAPI* findWindowW)(LPCWSTR, LPCWSTR) = nullptr;
    BOOL(WINAPI* showWindow)(HWND, int) = nullptr;
    BOOL(WINAPI* setForegroundWindow)(HWND) = nullptr;
    int(WINAPI* messageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT) = nullptr;
};

// Resolved once, on the first call; an entry is null when user32 or it is missing.
const User32& user32();

} // namespace velmaro
