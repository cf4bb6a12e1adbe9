#include "account/request_body.h"

#include <nlohmann/json.hpp>

#include "core/version.h"

namespace velmaro {

std::string encodeRequestBody(const std::string& action, const Members& members) {
    // nlohmann's default object is a std::map as well: its dump keeps the byte order.
    nlohmann::json body = nlohmann::json::object();
    for (const auto& [name, value] : members)
        body[name] = value;
    body["a"] = action;
    body["v"] = kVersion;
    // Text that is not valid UTF-8 is sent with replacement characters rather than failing.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace velmaro
