// Where the process looks for a library loaded by name.
#pragma once

#include "core/error.h"

namespace velmaro {

// Limits every later library load of this process to the system directory and the
// executable's own folder: never the current folder or PATH, where another user may have
// placed a library of the same name. The first call of every role.
Status restrictDllSearch();

} // namespace velmaro
