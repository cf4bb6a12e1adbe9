// The helper service role of the executable.
#pragma once

namespace velmaro {

// The privileged helper, under the service dispatcher (Windows) or as a daemon (Linux).
// Returns the process exit code: 0 after a stop request, 1 when the data directory cannot be
// prepared, 2 when the pipe cannot be created.
int runHelperService();

} // namespace velmaro
