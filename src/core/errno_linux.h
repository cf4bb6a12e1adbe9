// An errno value as an Error: the system's text with typed detail, the Linux counterpart of
// win32Error.
#pragma once

#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace velmaro {

inline Error errnoError(int err) {
    Error e(std::strerror(err));
    e.sysCode = err;
    e.notFound = err == ENOENT;
    return e;
}

} // namespace velmaro
