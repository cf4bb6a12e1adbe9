// The system's own folders, from the shell's known-folder list: never from the environment,
// which whoever starts a program chooses.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <string>

namespace velmaro {

// The folder's path (UTF-8), or empty when the system gives none.
std::string knownFolder(REFKNOWNFOLDERID id);

} // namespace velmaro
