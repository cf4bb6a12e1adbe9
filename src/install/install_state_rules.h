// How the facts about this machine's installation become the start-up's InstallState.
#pragma once

#include <string_view>

#include "core/error.h"
#include "install/install_state.h"
#include "pipe/pipe_protocol.h"

namespace velmaro {

InstallState decideInstallState(bool runningInstalled, bool installedExists, bool helperCurrent);
// The helper is current when "hello" was answered with exactly this program's version.
bool helperIsCurrent(const Result<HelperResp>& hello);
// Whether `a` is a later version than `b`, both numbers separated by dots ("1.0.10" is later
// than "1.0.9", "1.1" than "1.0.9", "1.0.0" the same as "1.0"). A text that is not such a
// version is later than nothing.
bool laterVersion(std::string_view a, std::string_view b);

} // namespace velmaro
