#include "diag/tunnel_rules.h"

#include <algorithm>

#include "core/text.h"

namespace velmaro {

std::vector<std::string> otherTunnelServices(const Result<std::vector<ServiceEntry>>& listing) {
    std::vector<std::string> tunnels;
    if (!listing)
        return tunnels;
    for (const auto& service : *listing) {
        const std::string_view name = service.name;
        if (!service.running || !name.starts_with(kWireGuardServicePrefix))
            continue;
        const std::string_view tunnel = name.substr(kWireGuardServicePrefix.size());
        // The service manager treats service names without regard to case: any spelling of
        // our own tunnel's name is ours.
        if (asciiLower(tunnel) != asciiLower(kOwnTunnelName))
            tunnels.emplace_back(tunnel);
    }
    return tunnels;
}

std::vector<std::string>
otherWireguardLinks(std::vector<LinkEntry> links,
                    const std::function<bool(std::string_view name)>& hasControlSocket) {
    std::ranges::sort(links, {}, &LinkEntry::index);
    std::vector<std::string> tunnels;
    for (const auto& link : links) {
        if (!link.up || link.name == kOwnTunnelName)
            continue;
        // The control-socket folder is shared by every network namespace, so a socket alone
        // does not say the tunnel is here: it must name a tun device of this namespace.
        const bool kernel = link.kind == "wireguard";
        const bool userspace =
            link.kind == "tun" && hasControlSocket && hasControlSocket(link.name);
        if (kernel || userspace)
            tunnels.push_back(link.name);
    }
    return tunnels;
}

} // namespace velmaro
