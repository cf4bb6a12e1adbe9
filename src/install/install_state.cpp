#include <filesystem>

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

InstallState installState(const std::string& exePath) {
    const std::string installed = installedExe();
    std::error_code ec;
    const bool exists = std::filesystem::exists(utf8Path(installed), ec);
    // A refusal ("ok" false) is still the helper's answer: only its version counts.
    const PipeReply hello = pipeCall("hello", std::nullopt, false);
    const bool answered = hello || !hello->Err.empty();
    const bool current = answered && helperIsCurrent(*hello);
    return decideInstallState(sameFile(exePath, installed), exists, current);
}

} // namespace velmaro
