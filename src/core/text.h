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

// The value of a hexadecimal digit (either case); -1 for any other character.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace velmaro
