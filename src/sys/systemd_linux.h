// Whether systemd is this machine's init (and so can be asked to run units and scopes).
#pragma once

namespace velmaro {

bool systemdIsInit();

} // namespace velmaro
