#include <unistd.h>

#include "install/install.h"

namespace velmaro {

bool isElevated() {
    return ::geteuid() == 0;
}

} // namespace velmaro
