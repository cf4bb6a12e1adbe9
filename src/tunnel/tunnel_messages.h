// The tunnel service's own refusal, reported when it is started on another file than the
// stored configuration.
#pragma once

namespace velmaro {

inline constexpr char kMsgConfigPathRefused[] = "chemin de configuration non autorisé";

} // namespace velmaro
