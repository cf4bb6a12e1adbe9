// Recognising the browser windows the interface opens: their profile is the "ui" folder of a
// per-user data directory, named on their command line.
#pragma once

#include <string_view>

namespace velmaro {

// Windows: "--user-data-dir=" followed later by "VELMARO VPN\ui", without regard to letter
// case. Linux: followed later by "velmaro-vpn/ui".
bool isInterfaceBrowser(std::string_view commandLine, std::string_view profileTail);

inline constexpr std::string_view kWindowsProfileTail = "VELMARO VPN\\ui";
inline constexpr std::string_view kLinuxProfileTail = "velmaro-vpn/ui";

} // namespace velmaro
