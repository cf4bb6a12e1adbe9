// Where the process looks for a library loaded by name.
#pragma once

#include "core/error.h"

namespace velmaro {

// Limits every later library load by name of this process to the system directory: never the
// current folder, PATH or the executable's own folder (a Downloads folder, for a downloaded
// copy), where another user may have placed a library of the same name. Libraries of our own
// are loaded by their full path. The first call of every role. The system libraries imported
// lazily (cmake/delay_load.cmake) come from the system directory in any case.
Status restrictDllSearch();

} // namespace velmaro
