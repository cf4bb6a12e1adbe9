// The setup wizard's place in the start-up while it is still a placeholder.
#pragma once

#include "install/install_state.h"

namespace velmaro {

// A copy that would need the wizard runs the interface itself until the wizard exists, so
// that an uninstalled build stays usable; a current installation is still handed over to.
InstallState withoutSetupWizard(const InstallState& s);

} // namespace velmaro
