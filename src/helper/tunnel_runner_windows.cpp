// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/tunnel_runner.h"

namespace velmaro {

Status runTunnelRunner(const std::string&) {
    return fail(std::string("service de tunnel indisponible"));
}

} // namespace velmaro
