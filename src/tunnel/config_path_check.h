// The tunnel service accepts exactly one configuration path; these compare two paths after
// lexical cleaning.
#pragma once

#include <string>

namespace velmaro {

// Removes duplicate separators, "." elements, ".." with the element before it, and a trailing
// separator. `sep` is the platform's separator; on Windows both '\\' and '/' count.
std::string cleanPath(const std::string& path, char sep);
// Windows compares without regard to letter case, Linux exactly.
bool sameConfigPath(const std::string& a, const std::string& b);

} // namespace velmaro
