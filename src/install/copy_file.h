// Replacing an executable that may be running: a running program's file can be renamed but
// not overwritten, so the new copy is written beside it and the old one moved aside.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

// Writes `dst`.new from `src`, deletes an older `dst`.old (a leftover still in use stays),
// moves `dst` to `dst`.old and `dst`.new to `dst`.
Status copyFile(const std::string& src, const std::string& dst);

} // namespace velmaro
