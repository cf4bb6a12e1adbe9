// Provisional service roles: they refuse to run until the helper and tunnel host exist.
#include "helper/services.h"

namespace velmaro {

Status runHelperService() { return fail("service d'assistance indisponible dans cette version"); }

Status runTunnelService(const std::string&) { return fail("service de tunnel indisponible dans cette version"); }

} // namespace velmaro
