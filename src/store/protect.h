// Protection of the device secret at rest, bound to the current user of this machine.
// Windows uses the user's data protection (DPAPI); Linux seals with a random per-user key
// kept in the desktop's Secret Service or, without one, in a 0600 key file in `keyDir`.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

// The fixed 18-byte application entropy, bound into every blob.
std::string_view appEntropy();

// `keyDir` is the per-user data directory (unused on Windows, where the system keeps the
// keys). Only sealing may choose and record where the user key lives.
Result<std::string> protect(std::string_view plain, const std::string& keyDir,
                            std::string_view entropy = appEntropy());
// An empty blob fails with "vide" before anything else is consulted.
Result<std::string> unprotect(std::string_view blob, const std::string& keyDir,
                              std::string_view entropy = appEntropy());

} // namespace velmaro
