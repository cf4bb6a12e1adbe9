// The texts of the installer, as the user sees them.
#pragma once

namespace velmaro {

inline constexpr char kAdminRequiredText[] = "droits administrateur requis";
inline constexpr char kCopyFailedPrefix[] = "copie impossible";
inline constexpr char kDataDirPrefix[] = "dossier de données";
inline constexpr char kServicePrefix[] = "service";
inline constexpr char kElevationTimeoutText[] = "délai dépassé";
inline constexpr char kRepairNeedsAdminText[] =
    "L'installation nécessite l'autorisation administrateur.";
// Followed by the exit code in unsigned decimal and ").".
inline constexpr char kRepairFailedPrefix[] = "L'installation a échoué (code ";

} // namespace velmaro
