// The system's cryptographic random source.
#pragma once

#include <cstddef>

#include "core/error.h"

namespace velmaro {

Status randomBytes(void* out, size_t n);

} // namespace velmaro
