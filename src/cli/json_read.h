// Lenient readers of the interface's replies: a member that is absent or of another type
// reads as empty, so that no reply, however odd, can end the command line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmaro {

// The member, or a null value when `obj` is not an object or has no such member.
const nlohmann::json& memberOf(const nlohmann::json& obj, const char* key);
// The member's text; empty unless it is a string.
std::string textOf(const nlohmann::json& obj, const char* key);
// Whether the member is the boolean true.
bool isTrue(const nlohmann::json& obj, const char* key);
// The member's number; 0 unless it is a number.
double numberOf(const nlohmann::json& obj, const char* key);

} // namespace velmaro
