// An independent reader of a desktop entry's Exec value, by the Desktop Entry Specification's
// rules, so that tests can check that what was written reads back as the intended argv.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaro::test {

// Undoes the escapes of a string value: \s \n \t \r \\.
inline std::optional<std::string> unescapeStringValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Splits the unescaped Exec text into arguments. Refuses what a conforming writer never
// produces: a reserved character outside quotes, an unknown escape inside them, an unclosed
// quote, or a field code (this entry uses none, so only %% is allowed).
inline std::optional<std::vector<std::string>> parseExecValue(std::string_view value) {
    auto text = unescapeStringValue(value);
    if (!text)
        return std::nullopt;
    constexpr std::string_view reserved = "\t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> argv;
    std::string arg;
    bool inArg = false;
    for (size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == ' ') {
            if (inArg)
                argv.push_back(std::exchange(arg, {}));
            inArg = false;
            continue;
        }
        inArg = true;
        if (c == '%') {
            if (i + 1 == text->size() || (*text)[i + 1] != '%')
                return std::nullopt;
            arg += '%';
            ++i;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == text->size())
                    return std::nullopt;
                char q = (*text)[i];
                if (q == '"')
                    break;
                if (q == '\\') {
                    if (++i == text->size())
                        return std::nullopt;
                    q = (*text)[i];
                    if (std::string_view("\"`$\\").find(q) == std::string_view::npos)
                        return std::nullopt;
                } else if (q == '%') {
                    if (++i == text->size() || (*text)[i] != '%')
                        return std::nullopt;
                }
                arg += q;
            }
        } else if (reserved.find(c) != std::string_view::npos) {
            return std::nullopt;
        } else {
            arg += c;
        }
    }
    if (inArg)
        argv.push_back(arg);
    return argv;
}

} // namespace velmaro::test
