// The text of the Linux session's autostart entry, built from the program to start. Pure text
// rules, kept portable so that both editions' tests check them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

inline constexpr char kAutostartEntryName[] = "velmaro-vpn.desktop";

// One argument of an Exec line, quoted when it holds a reserved character, with literal
// percent signs doubled. Refuses control characters, which no quoting can carry.
Result<std::string> desktopExecArgument(std::string_view arg);

// The whole Exec value: the quoted arguments joined by spaces, then escaped as a string value
// (every backslash doubled), ready to follow "Exec=".
Result<std::string> desktopExecValue(const std::vector<std::string>& argv);

// The entry that starts `exePath --background` with the session.
Result<std::string> autostartEntryText(const std::string& exePath);

} // namespace velmaro
