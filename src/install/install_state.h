// What the interface start-up needs to know about the installation of this machine.
#pragma once

namespace velmaro {

// The three facts about installation that decide the interface start-up.
struct InstallState {
    bool runningInstalled = true;
    bool needsSetup = false;
    bool installedExists = true;
};

} // namespace velmaro
