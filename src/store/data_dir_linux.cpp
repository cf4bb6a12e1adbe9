#include "store/data_dir_linux.h"
#include "build_settings.h"
#include "store/store.h"
#include "sys/elevation.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmaro {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string passwdHome() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}
} // namespace

std::string userDataDirFrom(const std::function<std::string(const char*)>& env,
                            const std::string& home) {
    if (auto d = build::kTestSeams ? env("VELMARO_DATA") : std::string(); !d.empty())
        return d;
    if (auto x = env("XDG_DATA_HOME"); !x.empty())
        return x + "/velmaro-vpn";
    if (auto h = env("HOME"); !h.empty())
        return h + "/.local/share/velmaro-vpn";
    return home + "/.local/share/velmaro-vpn";
}

std::string userDataDir() {
    // Outside test builds, root (which removes this folder at the uninstall) takes no
    // VELMARO_DATA from an environment that sudo -E may have passed on.
    if (!build::kTestSeams && !processElevated())
        if (auto d = env("VELMARO_DATA"); !d.empty())
            return d;
    return userDataDirFrom(env, passwdHome());
}

} // namespace velmaro
