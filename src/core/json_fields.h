// Readers of one member of a decoded JSON object, for records whose absent or null members
// keep their empty value and whose mistyped members are an error naming the member.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velmaro {

Status takeString(const nlohmann::json& j, const char* key, std::string& out);
Status takeInt(const nlohmann::json& j, const char* key, int64_t& out);
Status takeUnsigned(const nlohmann::json& j, const char* key, uint64_t& out);
Status takeBool(const nlohmann::json& j, const char* key, bool& out);

} // namespace velmaro
