// UTF-8 <-> UTF-16 conversion and Win32 error texts, for the Windows edition's platform code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// The value of an environment variable of this process; empty when unset.
std::wstring envVar(const wchar_t* name);
// The system's message for a Win32 error code, with typed detail.
Error win32Error(DWORD code);
inline Error lastWin32Error() {
    return win32Error(::GetLastError());
}

} // namespace velmaro
