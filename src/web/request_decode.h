// Decoders of the parts of a request that come from any local process: the path, the query
// and the API body. None of them fails; what cannot be decoded stays as sent or counts as empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmaro {

// API bodies longer than this count as empty, however they continue.
inline constexpr size_t kApiBodyLimit = 8192;

// One level of percent decoding ("%2F" becomes "/", "%252F" becomes "%2F"); a "%" not
// followed by two hexadecimal digits stays as it is. `plusIsSpace` for query values.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

// The value of query parameter `name`, percent-decoded; none when absent.
std::optional<std::string> queryParam(std::string_view query, std::string_view name);

// The body decoded as one JSON object; an empty object for anything else (empty, malformed,
// not an object, longer than kApiBodyLimit).
nlohmann::json decodeApiBody(std::string_view body);

} // namespace velmaro
