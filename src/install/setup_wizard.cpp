// Provisional setup wizard: the installed copy is started as it is.
#include "install/install.h"

namespace velmaro {

void runSetup(const std::string&, bool, const std::function<void()>& releaseInstanceLock) {
    releaseInstanceLock();
}

} // namespace velmaro
