// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace velmaro {

Status randomBytes(void* out, size_t n);

// `bytes` random bytes as lowercase hexadecimal (twice as many characters).
Result<std::string> randomHex(size_t bytes);

} // namespace velmaro
