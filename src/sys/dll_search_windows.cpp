/*
 * Sets the process-wide default DLL search flags, returning the last Win32 error if Windows
 * refuses them.
 */
#include "sys/dll_search_windows.h"

#include <windows.h>

#include "core/wide_windows.h"

namespace velmaro {

Status restrictDllSearch() {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR))
        return fail(lastWin32Error());
    return {};
}

} // namespace velmaro
