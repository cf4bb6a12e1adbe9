/*
 * Asks for the executable's path in a buffer that doubles from MAX_PATH until the result leaves
 * room, as a full one means a cut path.
 */
#include "sys/self_exe.h"

#include <windows.h>

#include "core/wide_windows.h"

namespace velmaro {

Result<std::string> selfExePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return fail(lastWin32Error());
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace velmaro
