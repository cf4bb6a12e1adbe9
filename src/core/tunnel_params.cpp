// Provisional: only what the snapshot needs until the validation rules land.
#include "core/tunnel_params.h"

namespace velmaro {

std::string TunnelParams::Host() const { return Endpoint.substr(0, Endpoint.find(':')); }

void initHostnamePattern() {}

} // namespace velmaro
