#include "install/interface_browser.h"

#include <algorithm>
#include <cctype>

namespace velmaro {

namespace {
bool same(std::string_view a, std::string_view b, bool ignoreCase) {
    if (!ignoreCase)
        return a == b;
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view fileName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}
} // namespace

bool isInterfaceBrowser(std::string_view exePath, const std::vector<std::string>& argv,
                        const std::vector<std::string>& profiles, const BrowserRule& rule) {
    const std::string_view exe = fileName(exePath);
    if (exe.empty() || std::ranges::none_of(rule.executables, [&](std::string_view name) {
            return same(exe, name, rule.ignoreCase);
        }))
        return false;
    constexpr std::string_view flag = "--user-data-dir=";
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() <= flag.size() || !same(arg.substr(0, flag.size()), flag, rule.ignoreCase))
            continue;
        const std::string_view value = arg.substr(flag.size());
        if (std::ranges::any_of(profiles, [&](const std::string& p) {
                return !p.empty() && same(value, p, rule.ignoreCase);
            }))
            return true;
    }
    return false;
}

} // namespace velmaro
