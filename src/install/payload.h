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

// `dir` joined with each name, in the same order.
std::vector<std::string> payloadPaths(const std::string& dir,
                                      const std::vector<std::string_view>& names);

// Writes each embedded "payload/<name>" byte for byte to the staged name of `dir`/<name>
// (staged_files.h), creating or truncating it, a program (no extension, or ".exe") with the
// installed program's mode; the first failure is returned unchanged.
Status stagePayload(const std::string& dir, const std::vector<std::string_view>& names);

// As stagePayload, but straight to `dir`/<name> (the package's build, which swaps nothing): a
// program is written beside and renamed over, so that a running copy keeps its own file.
Status writePayload(const std::string& dir, const std::vector<std::string_view>& names);

} // namespace velmaro
