// Which entries of a system listing are other WireGuard tunnels than ours. Pure rules over
// the listings the platform code reads, so that both editions test them natively.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

// One entry of the Windows service listing.
struct ServiceEntry {
    std::string name;
    bool running = false;
};

// Running services named "WireGuardTunnel$<tunnel>", in the listing's order, without the
// prefix; the prefix must match exactly, letter case included, and our own tunnel service is
// left out whatever its letter case. A listing that could not be read gives none.
std::vector<std::string> otherTunnelServices(const Result<std::vector<ServiceEntry>>& listing);

// One network interface of a link dump.
struct LinkEntry {
    int index = 0;
    std::string name;
    std::string kind; // the driver's link kind: "wireguard" (kernel), "tun" (wireguard-go) ...
    bool up = false;  // administratively up (IFF_UP)
};

// Interfaces that are up and are WireGuard tunnels other than ours, by ascending index: kernel
// ones by their kind, userspace ones as tun devices with a WireGuard control socket of their
// name. `hasControlSocket` looks the socket up by interface name.
std::vector<std::string>
otherWireguardLinks(std::vector<LinkEntry> links,
                    const std::function<bool(std::string_view name)>& hasControlSocket);

// The names of our own tunnel: its Windows service and its interface.
inline constexpr std::string_view kWireGuardServicePrefix = "WireGuardTunnel$";
inline constexpr std::string_view kOwnTunnelName = "velmarovpn";

} // namespace velmaro
