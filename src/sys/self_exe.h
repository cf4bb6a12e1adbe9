// The full path of the running executable.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

Result<std::string> selfExePath();

} // namespace velmaro
