// The Win32 services known to the service manager, whatever their state.
#pragma once

#include <vector>

#include "core/error.h"
#include "diag/tunnel_rules.h"

namespace velmaro {

// One EnumServicesStatusExW listing, in the service manager's order; no process is started.
Result<std::vector<ServiceEntry>> listWin32Services();

} // namespace velmaro
