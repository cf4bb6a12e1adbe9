// A WireGuard tunnel configuration and its wg-quick text form, shared by the helper (which
// stores it) and the tunnel runner (which applies it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

struct WgPeer {
    std::string publicKey;
    std::string presharedKey;
    std::string endpoint; // "host:port" as written
    std::vector<std::string> allowedIps;
    uint16_t persistentKeepalive = 0;

    bool operator==(const WgPeer&) const = default;
};

struct WgConfig {
    std::string name;
    std::string privateKey;
    std::vector<std::string> addresses; // CIDR prefixes
    std::vector<std::string> dns;       // server addresses
    std::optional<uint16_t> listenPort;
    std::optional<uint16_t> mtu;
    std::vector<WgPeer> peers;

    bool operator==(const WgConfig&) const = default;
};

// The tunnel-name check: ^[a-zA-Z0-9_=+.-]{1,32}$ and not a reserved Windows device name.
bool validTunnelName(std::string_view name);

// Parses wg-quick text into a configuration called `name`. Errors name the offending line.
Result<WgConfig> parseWgQuick(std::string_view text, const std::string& name);
// The wg-quick text of a configuration; parseWgQuick of it gives the same configuration.
std::string renderWgQuick(const WgConfig& c);

} // namespace velmaro
