// The helper's run folder, which holds its socket.
#pragma once

#include <string>

namespace velmaro {

// $VELMARO_RUN, else /run/velmaro-vpn.
std::string helperRunDir();

} // namespace velmaro
