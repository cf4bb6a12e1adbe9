// Other WireGuard tunnels on Linux: the interfaces of this network namespace, read from the
// kernel on every call (the snapshot asks once a second), never through a program.
#include <sys/stat.h>

#include <string>

#include "diag/diag.h"
#include "diag/link_dump_linux.h"
#include "diag/tunnel_rules.h"

namespace velmaro {

namespace {

// wireguard-go's control sockets. The folder is shared by all namespaces, which is why the
// rules only ask about tun devices that the link dump found here.
bool hasControlSocket(std::string_view name) {
    const std::string path = "/var/run/wireguard/" + std::string(name) + ".sock";
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

std::vector<std::string> otherTunnels() {
    auto links = dumpLinks();
    if (!links)
        return {};
    return otherWireguardLinks(std::move(*links), hasControlSocket);
}

} // namespace velmaro
