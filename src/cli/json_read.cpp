/*
 * Reads members without throwing: memberOf does the lookup, and the typed readers check the type
 * before they convert, since get throws on a mismatch.
 */
#include "cli/json_read.h"

namespace velmaro {

const nlohmann::json& memberOf(const nlohmann::json& obj, const char* key) {
    // Static, so that a reference to it stays valid; a found member instead lives in obj, which
    // must outlive the result.
    static const nlohmann::json none;
    if (!obj.is_object())
        return none;
    auto it = obj.find(key);
    return it != obj.end() ? *it : none;
}

std::string textOf(const nlohmann::json& obj, const char* key) {
    const auto& m = memberOf(obj, key);
    return m.is_string() ? m.get<std::string>() : std::string();
}

bool isTrue(const nlohmann::json& obj, const char* key) {
    const auto& m = memberOf(obj, key);
    return m.is_boolean() && m.get<bool>();
}

double numberOf(const nlohmann::json& obj, const char* key) {
    const auto& m = memberOf(obj, key);
    return m.is_number() ? m.get<double>() : 0;
}

} // namespace velmaro
