// The platform's tunnel service runner: runs the tunnel of a stored configuration as the
// tunnel service until the service is told to stop. Returns an error only when it could not
// run as the service at all; failures once the service runs end the service with a non-zero
// exit code of its own (see tunnel_exit_codes.h) and return no error.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

Status runTunnelRunner(const std::string& configFile);

} // namespace velmaro
