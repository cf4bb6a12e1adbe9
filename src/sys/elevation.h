// Whether this process runs with the machine's administrative rights.
#pragma once

namespace velmaro {

// Windows: an elevated token. Linux: effective user root.
bool processElevated();

} // namespace velmaro
