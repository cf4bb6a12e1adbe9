#include <gtest/gtest.h>

#include "main/roles.h"

namespace velmaro {
namespace {

struct RoleCase {
    std::vector<std::string> args;
    bool scm;
    Role want;
};

TEST(DecideRole, SwitchesAndTheirOrder) {
    const std::vector<RoleCase> cases = {
        {{}, false, Role::Interface},
        {{"--background"}, false, Role::Interface},
        {{"--helper"}, false, Role::HelperService},
        {{"a", "b", "--helper"}, false, Role::HelperService}, // recognised anywhere
        {{}, true, Role::HelperService},                      // started by the SCM
        {{"--tunnelservice", "C:\\x.conf"}, true, Role::TunnelService},
        {{"--tunnelservice", "C:\\x.conf", "--helper"}, false, Role::TunnelService},
        {{"--tunnelservice", "/x.conf"}, false, Role::TunnelService},
        {{"--tunnelservice"}, false, Role::Interface},                 // no path after it
        {{"x", "--tunnelservice", "/x.conf"}, false, Role::Interface}, // not first
        {{"--tunnelservice"}, true, Role::HelperService},
        {{"--install"}, false, Role::Install},
        {{"--uninstall"}, false, Role::Uninstall},
        {{"--uninstall", "--install"}, false, Role::Install},    // install wins
        {{"--install", "--helper"}, false, Role::HelperService}, // service role wins
        {{"--uninstall"}, true, Role::HelperService},
        {{"--INSTALL"}, false, Role::Interface}, // exact, case-sensitive
        {{"--tunnelservice", "/x.conf", "--install"}, false, Role::TunnelService},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        EXPECT_EQ(decideRole(c.args, c.scm), c.want) << label << (c.scm ? "(scm)" : "");
    }
}

TEST(DecideStartup, EveryRowOfTheTable) {
    struct Case {
        bool existed;
        bool runningInstalled;
        bool needsSetup;
        StartupAction want;
    };
    const std::vector<Case> cases = {
        {true, true, false, StartupAction::SecondInstance},
        {true, true, true, StartupAction::SecondInstance},
        {true, false, false, StartupAction::SecondInstance},
        {true, false, true, StartupAction::SetupWizard},
        {false, true, true, StartupAction::SetupWizard},
        {false, false, true, StartupAction::SetupWizard},
        {false, false, false, StartupAction::HandOver},
        {false, true, false, StartupAction::RunHere},
    };
    for (const auto& c : cases) {
        for (bool installedExists : {false, true}) {
            InstallState s{c.runningInstalled, c.needsSetup, installedExists};
            EXPECT_EQ(decideStartup(c.existed, s), c.want)
                << c.existed << c.runningInstalled << c.needsSetup << installedExists;
        }
    }
}

} // namespace
} // namespace velmaro
