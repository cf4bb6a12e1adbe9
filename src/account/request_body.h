// The JSON body of one account request.
#pragma once

#include <map>
#include <string>

namespace velmaro {

// Request members, name to text. std::map orders names by ascending byte value, which is
// the order the body is written in.
using Members = std::map<std::string, std::string>;

// One compact JSON object: the caller's members plus "a" (the action) and "v" (the client
// version), which replace caller members of the same name.
std::string encodeRequestBody(const std::string& action, const Members& members);

} // namespace velmaro
