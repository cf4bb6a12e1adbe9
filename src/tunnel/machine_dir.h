// The helper's machine-wide data directory and the names derived from the tunnel name.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

inline constexpr char kTunnelName[] = "velmarovpn";
inline constexpr char kTunnelServicePrefix[] = "WireGuardTunnel$";
inline constexpr char kConfigFolder[] = "Configurations";
inline constexpr char kConfigSuffix[] = ".conf.dpapi";
// Beside the configuration: who applied it.
inline constexpr char kOwnerSuffix[] = ".owner";
// Linux: the service-control layer's records, in the data directory.
inline constexpr char kServiceRecordFolder[] = "services";

// Windows: %ProgramData%\VELMARO VPN. Linux: $VELMARO_STATE, else /var/lib/velmaro-vpn.
// Reads the environment only.
std::string dataRoot();
// <dataRoot>/Configurations/velmarovpn.conf.dpapi
std::string configPath();
// The stored configuration file of a tunnel name.
std::string configPathFor(const std::string& tunnelName);
// <dataRoot>/Configurations/velmarovpn.owner: the user whose session applied the configuration.
std::string ownerPath();
// "WireGuardTunnel$velmarovpn", or empty when the tunnel name fails the name check.
std::string tunnelServiceName();
// Creates the Configurations folder with every missing level, then locks the data directory.
Status prepareDataDir();
// Restricts a directory to the system account and administrators (Linux: root-owned 0700).
Status lockDir(const std::string& path);

} // namespace velmaro
