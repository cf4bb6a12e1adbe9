// Small text helpers shared by several modules.
#pragma once

#include <string>
#include <string_view>

namespace velmaro {

// Without white space (space, tab, CR, LF, VT, FF) at both ends.
inline std::string trimSpace(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

} // namespace velmaro
