// Recognising the browser windows the interface opens: a browser executable whose profile is
// the "ui" folder of a user's data folder, named on its command line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

// What the edition compares: the file names of the browsers' executables and whether letter
// case counts.
struct BrowserRule {
    std::span<const std::string_view> executables;
    bool ignoreCase;
};

inline constexpr std::string_view kLinuxBrowserExecutables[] = {
    "chromium", "chromium-browser", "chrome", "google-chrome", "msedge", "microsoft-edge"};
inline constexpr std::string_view kWindowsBrowserExecutables[] = {"msedge.exe", "chrome.exe"};
inline constexpr BrowserRule kLinuxBrowsers{kLinuxBrowserExecutables, false};
inline constexpr BrowserRule kWindowsBrowsers{kWindowsBrowserExecutables, true};

// Whether the process is such a window: its executable's file name (`exePath`'s last part) is
// one of the rule's, and one whole argument after the program is "--user-data-dir=" followed
// by exactly one of `profiles`. Words that merely occur in the arguments never count.
bool isInterfaceBrowser(std::string_view exePath, const std::vector<std::string>& argv,
                        const std::vector<std::string>& profiles, const BrowserRule& rule);

} // namespace velmaro
