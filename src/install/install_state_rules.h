// How the facts about this machine's installation become the start-up's InstallState.
#pragma once

#include "core/error.h"
#include "install/install_state.h"
#include "pipe/pipe_protocol.h"

namespace velmaro {

InstallState decideInstallState(bool runningInstalled, bool installedExists, bool helperCurrent);
// The helper is current when "hello" was answered with exactly this program's version.
bool helperIsCurrent(const Result<HelperResp>& hello);

} // namespace velmaro
