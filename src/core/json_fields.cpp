#include "core/json_fields.h"

namespace velmaro {

// Absent or null members keep their empty value; a member of another type is an error.
Status takeString(const nlohmann::json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
    out = it->get<std::string>();
    return {};
}

Status takeInt(const nlohmann::json& j, const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (it->is_number_integer()) {
        // A value beyond the signed 64-bit range does not fit the field.
        if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return fail(std::string("json: nombre hors limites pour \"") + key + "\"");
        out = it->get<int64_t>();
        return {};
    }
    return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
}

Status takeUnsigned(const nlohmann::json& j, const char* key, uint64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_number_unsigned())
        return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
    out = it->get<uint64_t>();
    return {};
}

Status takeBool(const nlohmann::json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_boolean())
        return fail(std::string("json: valeur de type inattendu pour \"") + key + "\"");
    out = it->get<bool>();
    return {};
}

} // namespace velmaro
