// The systemd unit of the helper daemon.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

inline constexpr char kHelperUnitName[] = "velmaro-vpn.service";
inline constexpr char kUnitFolder[] = "/etc/systemd/system";

// One word of an ExecStart line in double quotes, with what systemd would otherwise read as
// an escape, a specifier or a variable made literal. Control characters are refused.
Result<std::string> systemdQuoted(std::string_view word);
// Restarted 5 s after a failure, at most twice a day (after the first start).
Result<std::string> helperUnitText(const std::string& exePath);

} // namespace velmaro
