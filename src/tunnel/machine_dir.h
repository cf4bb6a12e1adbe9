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

// Windows: the system's ProgramData folder joined with "VELMARO VPN". Linux:
// /var/lib/velmaro-vpn. A test build takes %ProgramData% / $VELMARO_STATE when set.
std::string dataRoot();
// <dataRoot>/Configurations/velmarovpn.conf.dpapi
std::string configPath();
// The stored configuration file of a tunnel name.
std::string configPathFor(const std::string& tunnelName);
// <dataRoot>/Configurations/velmarovpn.owner: the user whose session applied the configuration.
std::string ownerPath();
// "WireGuardTunnel$velmarovpn", or empty when the tunnel name fails the name check.
std::string tunnelServiceName();
// What stands at the data directory's place before it is prepared.
struct DataDirFacts {
    bool exists = false;
    bool directory = false;    // a folder itself, not a link to one
    bool link = false;         // a symbolic link, junction or other reparse point
    bool ownerTrusted = false; // Windows: SYSTEM, Administrators or this process's own account;
                               // Linux: root
};
// Whether to keep it or move it aside first: anything but a folder of a trusted owner was put
// there by somebody else (any user may create it before the installation) and goes.
bool dataDirMustMoveAside(const DataDirFacts& f);
DataDirFacts dataDirFacts(const std::string& path);
// Renames what stands at `path` (a link as a link) to a free name beside it.
Status moveAside(const std::string& path);
// Moves a foreign entry at the data directory's place aside (dataDirMustMoveAside), before
// anything is written below that name.
Status setAsideForeignDataDir();
// setAsideForeignDataDir, then creates the Configurations folder with every missing level and
// locks the data directory.
Status prepareDataDir();
// Restricts a directory to the system account and administrators (Linux: root-owned 0700).
Status lockDir(const std::string& path);

} // namespace velmaro
