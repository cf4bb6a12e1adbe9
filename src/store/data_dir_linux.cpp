#include "store/store.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmaro {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string homeDir() {
    if (auto h = env("HOME"); !h.empty())
        return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}
} // namespace

std::string userDataDir() {
    if (auto d = env("VELMARO_DATA"); !d.empty())
        return d;
    if (auto x = env("XDG_DATA_HOME"); !x.empty())
        return x + "/velmaro-vpn";
    return homeDir() + "/.local/share/velmaro-vpn";
}

} // namespace velmaro
