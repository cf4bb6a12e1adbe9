// The text the interface shows when the helper cannot be reached over the pipe.
#pragma once

namespace velmaro {

inline constexpr char kMsgHelperUnreachable[] =
    "Le service VELMARO VPN ne répond pas. Relancez l'application pour le réparer.";

} // namespace velmaro
