#include "helper/tunnel_runner.h"

namespace velmaro {

Status runTunnelRunner(const std::string&) {
    return fail(std::string("service de tunnel indisponible"));
}

} // namespace velmaro
