// What the interface start-up needs to know about the installation of this machine.
#pragma once

#include <string>

namespace velmaro {

// The three facts about installation that decide the interface start-up, and the version the
// helper answered with (empty when none answered), which the wizard compares with its own.
struct InstallState {
    bool runningInstalled = true;
    bool needsSetup = false;
    bool installedExists = true;
    std::string installedVersion;
};

} // namespace velmaro
