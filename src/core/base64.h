// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), strict on input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

std::string base64Encode(std::span<const uint8_t> bytes);

// Only the canonical form decodes: a length that is a multiple of four, the standard
// alphabet, at most two "=" and only at the end, and zero unused bits before the padding.
// No white space or line breaks.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

} // namespace velmaro
