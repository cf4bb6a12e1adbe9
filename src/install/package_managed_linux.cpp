/*
 * Relies on two separate signs: a regular file on disk for the installation, an environment
 * variable for the running process.
 */
#include "install/package_managed.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

#include "install/install.h"

namespace velmaro {

bool packageManaged() {
    struct stat st {};
    const std::string marker = installDir() + "/" + kPackageMarker;
    // lstat does not follow links, so a symbolic link under the marker's name does not count.
    return ::lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool runByPackageScript() {
    const char* package = std::getenv("DPKG_MAINTSCRIPT_PACKAGE");
    return package && std::string_view(package) == "velmaro-vpn";
}

} // namespace velmaro
