/*
 * Checks installation on Windows: paths built from the ProgramFiles variable, path comparison and
 * the settings given to the helper service. No real service is touched, because
 * configureHelperService takes the function that applies each setting as a parameter, and the test
 * passes a lambda that copies what it receives.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "install/helper_registration_windows.h"
#include "install/install.h"
#include "scoped_env.h"
#include "test_util.h"

namespace velmaro {
namespace {

TEST(InstallPathsWindows, ProgramFilesFromTheEnvironment) {
    test::ScopedEnv env;
    env.set("ProgramFiles", "D:\\Progs");
    EXPECT_EQ(installDir(), "D:\\Progs\\VELMARO VPN");
    EXPECT_EQ(installedExe(), "D:\\Progs\\VELMARO VPN\\velmaro-vpn.exe");
    env.set("ProgramFiles", std::nullopt);
    EXPECT_EQ(installDir(), "C:\\Program Files\\VELMARO VPN");
}

TEST(SameFileWindows, AbsolutePathsWithoutCase) {
    test::TempDir d;
    const std::string a = d.file("velmaro-vpn.exe");
    ASSERT_TRUE(writeFile(a, "x"));
    std::string upper = a;
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(sameFile(a, upper));
    EXPECT_TRUE(sameFile(a, d.str() + "\\.\\velmaro-vpn.exe"));
    // The test does not create these files, so equality has to follow from the paths alone.
    EXPECT_TRUE(sameFile("C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe",
                         "C:\\PROGRAM FILES\\VELMARO VPN\\VELMARO-VPN.EXE"));
    EXPECT_FALSE(sameFile(a, d.file("other.exe")));
    EXPECT_FALSE(sameFile("", a));
}

TEST(HelperRegistration, CommandLineDescriptionAndFailureActions) {
    // The path holds spaces; without the quotes Windows could take C:\Program as the program.
    EXPECT_EQ(helperCommandLine("C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe"),
              L"\"C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe\" --helper");

    std::vector<DWORD> levels;
    std::wstring description;
    DWORD reset = 0;
    std::vector<std::pair<SC_ACTION_TYPE, DWORD>> actions;
    bool rebootOrCommand = false;
    configureHelperService(nullptr, [&](SC_HANDLE, DWORD level, void* info) -> BOOL {
        // Recorded before the level is examined, so an unexpected extra call would show in the
        // comparison of levels.
        levels.push_back(level);
        // info is untyped and level tells which structure it points to, so each cast is valid only
        // under its own level.
        if (level == SERVICE_CONFIG_DESCRIPTION)
            description = static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription;
        if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
            auto* fa = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
            reset = fa->dwResetPeriod;
            rebootOrCommand = fa->lpRebootMsg || fa->lpCommand;
            for (DWORD i = 0; i < fa->cActions; ++i)
                actions.emplace_back(fa->lpsaActions[i].Type, fa->lpsaActions[i].Delay);
        }
        return FALSE; // refused: the install goes on all the same
    });
    // The second level arrives although the first was answered with FALSE, so a refused
    // description does not skip the failure actions.
    EXPECT_EQ(levels,
              (std::vector<DWORD>{SERVICE_CONFIG_DESCRIPTION, SERVICE_CONFIG_FAILURE_ACTIONS}));
    EXPECT_EQ(description, L"Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN.");
    // In seconds, one day: after that long without a failure the count starts again from zero.
    EXPECT_EQ(reset, 86400u);
    EXPECT_FALSE(rebootOrCommand);
    // Delays are in milliseconds. Windows repeats the last entry for further failures, so the
    // closing NONE ends the restarts until the count is reset.
    EXPECT_EQ(actions,
              (std::vector<std::pair<SC_ACTION_TYPE, DWORD>>{
                  {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 15000}, {SC_ACTION_NONE, 0}}));
}

} // namespace
} // namespace velmaro
