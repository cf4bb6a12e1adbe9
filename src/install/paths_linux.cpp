#include <cstdlib>
#include <sys/stat.h>

#include "build_settings.h"
#include "install/install.h"

namespace velmaro {

std::string installDir() {
    const char* v = build::kTestSeams ? std::getenv("VELMARO_PREFIX") : nullptr;
    if (v && *v)
        return v;
    return "/opt/velmaro-vpn";
}

std::string installedExe() {
    return installDir() + "/velmaro-vpn";
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    if (a.empty() || b.empty() || ::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0)
        return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

} // namespace velmaro
