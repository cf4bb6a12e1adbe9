// Command lines for Windows programs, built from argument lists. Portable code: the rules are
// plain text transformations, tested natively and round-tripped for real under Wine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

// One argument quoted so that the C runtime's parser gives it back unchanged: as is when it is
// not empty and holds no space, tab or quote; otherwise in double quotes, each quote escaped
// and backslashes doubled only where they precede a quote or the closing quote.
std::string quoteWindowsArg(std::string_view arg);

// The program's path followed by every argument, each quoted as above.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// The arguments of a command line as the C runtime's parser reads them (the program's path
// first, read up to the next space or within its quotes, without escapes).
std::vector<std::string> splitWindowsCommandLine(std::string_view line);

// A path in plain double quotes for cmd.exe, which knows no escaped quote and expands %NAME%
// even inside quotes: a path holding `"`, `%` or a control character is refused.
Result<std::string> cmdQuotedPath(std::string_view path);

} // namespace velmaro
