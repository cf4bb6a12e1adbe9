#include "sys/dll_search_windows.h"

#include <windows.h>

#include <delayimp.h>

#include "core/wide_windows.h"

namespace velmaro {

namespace {
// The delay-load helper's notification before it loads a library: the library comes from the
// system directory, whatever the search order says.
FARPROC WINAPI systemDirectoryOnly(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll)
        return nullptr;
    return reinterpret_cast<FARPROC>(
        ::LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}
} // namespace

} // namespace velmaro

// Read by the C runtime's delay-load helper; defined here, in the file every role calls first,
// so that this definition, not the runtime's empty one, is linked.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = velmaro::systemDirectoryOnly;
}

namespace velmaro {

Status restrictDllSearch() {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return fail(lastWin32Error());
    return {};
}

} // namespace velmaro
