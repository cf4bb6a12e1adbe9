// Process facilities of the entry point.
#pragma once

#include <string>

namespace velmaro {

// Starts `exe` (with `arg` when not empty) as an independent process; does not wait, and
// ignores a failure to start it.
void cmdStart(const std::string& exe, const std::string& arg);

} // namespace velmaro
