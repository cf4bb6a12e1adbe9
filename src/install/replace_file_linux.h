// The files the installation puts in the system's folders.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

// Writes `data` beside `path` and renames it over the old file, readable by every user
// (0644): a reader never sees a partly written file.
Status writeReplacing(const std::string& path, std::string_view data);

} // namespace velmaro
