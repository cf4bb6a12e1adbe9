// The exact on-disk form of settings.json and the lenient decoder that reads it back.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace velmaro {

// Seven lines, two-space indent, no newline after the closing brace.
std::string encodeSettings(const Settings& s);
// Starts from `base`; invalid JSON changes nothing, a mistyped key is skipped.
Settings decodeSettings(std::string_view bytes, Settings base = {});

} // namespace velmaro
