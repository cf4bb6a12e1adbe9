// The helper's machine-wide data directory and the names derived from the tunnel name.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

inline constexpr char kTunnelName[] = "velmarovpn";
inline constexpr char kTunnelServicePrefix[] = "WireGuardTunnel$";
inline constexpr char kConfigFolder[] = "Configurations";
inline constexpr char kConfigSuffix[] = ".conf.dpapi";
// Linux: the service-control layer's records, in the data directory.
inline constexpr char kServiceRecordFolder[] = "services";

// Windows: the system's ProgramData folder joined with "VELMARO VPN". Linux:
// /var/lib/velmaro-vpn. A test build takes %ProgramData% / $VELMARO_STATE when set.
std::string dataRoot();
// <dataRoot>/Configurations/velmarovpn.conf.dpapi
std::string configPath();
// The stored configuration file of a tunnel name.
std::string configPathFor(const std::string& tunnelName);
// "WireGuardTunnel$velmarovpn", or empty when the tunnel name fails the name check.
std::string tunnelServiceName();
// Creates the Configurations folder with every missing level, then locks the data directory.
Status prepareDataDir();
// Restricts a directory to the system account and administrators (Linux: root-owned 0700).
Status lockDir(const std::string& path);

} // namespace velmaro
