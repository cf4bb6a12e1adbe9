#include "install/interface_browser.h"

#include <algorithm>
#include <cctype>

namespace velmaro {

namespace {
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from) {
    if (from > hay.size())
        return std::string_view::npos;
    auto eq = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(),
                          needle.begin(), needle.end(), eq);
    return it == hay.end() ? std::string_view::npos : static_cast<size_t>(it - hay.begin());
}
} // namespace

bool isInterfaceBrowser(std::string_view commandLine, std::string_view profileTail) {
    constexpr std::string_view flag = "--user-data-dir=";
    const size_t at = findNoCase(commandLine, flag, 0);
    return at != std::string_view::npos &&
           findNoCase(commandLine, profileTail, at + flag.size()) != std::string_view::npos;
}

} // namespace velmaro
