// The files the installer writes next to the executable, compiled into it under "payload/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

// In the order they are written. Windows: the driver library, its licence, the program's
// licence and the command line. Linux: the program's licence and the command line (the tunnel
// uses the system's WireGuard).
const std::vector<std::string_view>& payloadNames();

// Writes each embedded "payload/<name>" to `dir`/<name> byte for byte, creating or truncating
// the file; a program (no extension, or ".exe") is written beside and renamed over, with the
// installed program's mode. The first failure is returned unchanged.
Status writePayload(const std::string& dir, const std::vector<std::string_view>& names);

} // namespace velmaro
