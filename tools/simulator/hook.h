// Hook programs that the simulator runs when a device is paired or removed, so that a lab
// can add or remove the device's peer on its WireGuard server.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro::sim {

// Runs `argv` (argv[0] a program path; no shell, no PATH search) and waits up to 10 s for
// it to end. Fails unless it exits with status 0.
Status runHook(const std::vector<std::string>& argv);

} // namespace velmaro::sim
