// The plaintext form of the device secret: compact JSON, every key present, in the order
// "token", "name", "params" (the eight tunnel keys in record order).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "store/store.h"

namespace velmaro {

std::string encodeSecret(const Secret& s);
// An object is required; absent or null members stay empty, a member of another type fails.
// Error texts never quote the input.
Result<Secret> decodeSecret(std::string_view plain);

} // namespace velmaro
