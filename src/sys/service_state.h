// The states and exit code of a service, with the Windows service manager's values: the
// service side reports them (Linux: through its status file) and the manager side reads them.
#pragma once

#include <cstdint>

namespace velmaro {

// The Windows values.
enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    // The exit code the service reported when it stopped (Windows: the Win32 exit code).
    uint32_t exitCode = 0;
};

} // namespace velmaro
