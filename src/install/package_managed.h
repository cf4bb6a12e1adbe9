// An installation made by the system's package manager: the package owns the program's files,
// and only the package manager installs, updates or removes them. The package ships the marker
// file `kPackageMarker` in the install folder; the Windows edition has no package.
#pragma once

namespace velmaro {

inline constexpr char kPackageMarker[] = "package-managed";

inline constexpr char kPackageManagedText[] =
    "VELMARO VPN est installé par le gestionnaire de paquets du système. Mettez-le à jour avec "
    "celui-ci : sudo apt update && sudo apt install velmaro-vpn";
inline constexpr char kRemovePackageText[] =
    "VELMARO VPN est installé par le gestionnaire de paquets du système : désinstallez-le avec "
    "celui-ci : sudo apt remove velmaro-vpn";
inline constexpr char kPackageManagedMode[] = "Géré par le gestionnaire de paquets";

// Whether the install folder holds the package's marker.
bool packageManaged();
// Whether this process runs for one of the package's own maintainer scripts (dpkg names the
// package it runs a script for in the environment).
bool runByPackageScript();

} // namespace velmaro
