#include "sys/elevation.h"

#include <unistd.h>

namespace velmaro {

bool processElevated() {
    return ::geteuid() == 0;
}

} // namespace velmaro
