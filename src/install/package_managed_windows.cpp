/*
 * Answers no to both questions without consulting the disk or the environment.
 */
#include "install/package_managed.h"

namespace velmaro {

bool packageManaged() {
    return false;
}

bool runByPackageScript() {
    return false;
}

} // namespace velmaro
