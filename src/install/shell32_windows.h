// The shell32 entry points of the installation, resolved on first use and from the system
// directory only: the program may run from a downloads folder, whose other files must never
// be loaded in its place.
#pragma once

#include <windows.h>

#include <shellapi.h>
#include <shtypes.h>

namespace velmaro {

struct Shell32 {
    BOOL(WINAPI* shellExecuteExW)(SHELLEXECUTEINFOW*) = nullptr;
    HRESULT(WINAPI* shGetKnownFolderPath)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*) = nullptr;
};

// Resolved once, on the first call; an entry is null when shell32 or it is missing.
const Shell32& shell32();

} // namespace velmaro
