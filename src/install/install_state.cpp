#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/utf8_path.h"
#include "core/version.h"
#include "install/install.h"
#include "install/install_state_rules.h"
#include "pipe/pipe_client.h"

namespace velmaro {

InstallState decideInstallState(bool runningInstalled, bool installedExists, bool helperCurrent) {
    if (runningInstalled)
        return {.runningInstalled = true, .needsSetup = !helperCurrent, .installedExists = true};
    return {.runningInstalled = false,
            .needsSetup = !(helperCurrent && installedExists),
            .installedExists = installedExists};
}

bool helperIsCurrent(const Result<HelperResp>& hello) {
    return hello && hello->Version == kVersion;
}

namespace {
std::optional<std::vector<unsigned long>> versionNumbers(std::string_view v) {
    std::vector<unsigned long> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = std::min(v.find('.', start), v.size());
        const std::string_view part = v.substr(start, dot - start);
        unsigned long n = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || part.size() > 9 || ec != std::errc() ||
            end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(n);
        if (dot == v.size())
            break;
        start = dot + 1;
    }
    while (parts.size() > 1 && parts.back() == 0)
        parts.pop_back();
    return parts;
}
} // namespace

bool laterVersion(std::string_view a, std::string_view b) {
    auto x = versionNumbers(a), y = versionNumbers(b);
    return x && y && *x > *y;
}

InstallState installState(const std::string& exePath) {
    const std::string installed = installedExe();
    std::error_code ec;
    const bool exists = std::filesystem::exists(utf8Path(installed), ec);
    // A refusal ("ok" false) is still the helper's answer: only its version counts.
    const PipeReply hello = pipeCall("hello", std::nullopt, false);
    const bool answered = hello || !hello->Err.empty();
    const bool current = answered && helperIsCurrent(*hello);
    InstallState s = decideInstallState(sameFile(exePath, installed), exists, current);
    if (answered)
        s.installedVersion = hello->Version;
    return s;
}

} // namespace velmaro
