// Other WireGuard tunnels on Windows: their tunnel services, read from the service manager on
// every call (the snapshot asks once a second), never through a program.
#include "diag/diag.h"
#include "diag/service_listing_windows.h"
#include "diag/tunnel_rules.h"

namespace velmaro {

std::vector<std::string> otherTunnels() {
    return otherTunnelServices(listWin32Services());
}

} // namespace velmaro
