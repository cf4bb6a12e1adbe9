/*
 * Checks installation on Linux: file identity, install paths, the systemd unit text and the
 * hand-over from a downloaded copy to the installed one. The path tests steer the code through
 * VELMARO_PREFIX, and the hand-over test uses the same variable to plant a shell script where the
 * installed program belongs. That script runs as a separate process and reports back through a
 * file, which the test has to wait for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "install/helper_unit_linux.h"
#include "install/install.h"
#include "main/gui.h"
#include "scoped_env.h"
#include "test_util.h"

namespace velmaro {
namespace {

TEST(SameFileLinux, DeviceAndInode) {
    test::TempDir d;
    const std::string a = d.file("a"), b = d.file("b");
    ASSERT_TRUE(writeFile(a, "x"));
    ASSERT_TRUE(writeFile(b, "x"));
    // A hard link is a second name for one inode and a symbolic link resolves to it, so comparing
    // path strings would fail both checks below.
    ASSERT_EQ(::link(a.c_str(), d.file("hard").c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), d.file("soft").c_str()), 0);
    EXPECT_TRUE(sameFile(a, a));
    EXPECT_TRUE(sameFile(a, d.file("hard")));
    EXPECT_TRUE(sameFile(a, d.file("soft")));
    EXPECT_TRUE(sameFile(a, d.str() + "/./a"));
    EXPECT_FALSE(sameFile(a, b)); // same content, another file
    EXPECT_FALSE(sameFile(a, d.file("A")));
    EXPECT_FALSE(sameFile(a, d.file("missing")));
    // Equal text is not enough: a path that names no file has no identity to compare.
    EXPECT_FALSE(sameFile("", ""));
}

TEST(InstallPathsLinux, PrefixFromTheEnvironment) {
    test::ScopedEnv env;
    env.set("VELMARO_PREFIX", std::nullopt);
    EXPECT_EQ(installDir(), "/opt/velmaro-vpn");
    EXPECT_EQ(installedExe(), "/opt/velmaro-vpn/velmaro-vpn");
    // An empty variable counts as unset; taken literally it would leave installDir() empty.
    env.set("VELMARO_PREFIX", "");
    EXPECT_EQ(installDir(), "/opt/velmaro-vpn");
    env.set("VELMARO_PREFIX", "/tmp/p q");
    EXPECT_EQ(installedExe(), "/tmp/p q/velmaro-vpn");
}

TEST(HelperUnit, QuotedExecStart) {
    struct Case {
        std::string word, want;
    };
    const std::vector<Case> cases = {
        {"/opt/velmaro-vpn/velmaro-vpn", R"("/opt/velmaro-vpn/velmaro-vpn")"},
        {"/opt/a b/x", R"("/opt/a b/x")"},
        {R"(/opt/a"b\c)", R"("/opt/a\"b\\c")"},
        {"/opt/100%/$HOME", R"("/opt/100%%/$$HOME")"},
    };
    // Quote and backslash gain a backslash, while % and $ are doubled because systemd would
    // otherwise expand them as specifiers and variables.
    for (const auto& c : cases)
        EXPECT_EQ(systemdQuoted(c.word).value_or("error"), c.want);
    // A line break would end the ExecStart line and turn the rest into a directive of its own, so
    // the word is refused, not escaped.
    EXPECT_FALSE(systemdQuoted("/opt/a\nExecStartPre=/bin/sh"));
}

TEST(HelperUnit, Contents) {
    auto text = helperUnitText("/opt/velmaro-vpn/velmaro-vpn");
    ASSERT_TRUE(text);
    // The newline on both sides makes each match a whole line, not the tail of a longer one.
    for (const char* line :
         {"\nExecStart=\"/opt/velmaro-vpn/velmaro-vpn\" --helper\n", "\nRestart=on-failure\n",
          "\nRestartSec=5s\n", "\nStartLimitIntervalSec=1d\n", "\nStartLimitBurst=3\n",
          "\nWantedBy=multi-user.target\n",
          "\nDescription=Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN.\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line;
    // The start limit belongs to [Unit] on systemd 252.
    EXPECT_LT(text->find("StartLimitBurst"), text->find("[Service]"));
}

// A downloaded copy that finds a current installation starts the installed copy, with
// "--background" passed on, once it has let go of the single-instance lock.
TEST(HandOver, StartsTheInstalledCopyAfterReleasingTheLock) {
    const std::string flock = "/usr/bin/flock";
    if (::access(flock.c_str(), X_OK) != 0)
        GTEST_SKIP() << "flock is not installed";
    for (bool background : {true, false}) {
        test::TempDir d;
        test::ScopedEnv env;
        env.set("VELMARO_PREFIX", d.str()).set("VELMARO_DATA", d.file("data"));
        env.set("XDG_RUNTIME_DIR", d.str());
        const std::string record = d.file("record");
        const std::string lock = d.file("velmaro-vpn-ui.lock");
        // The script tries the lock without waiting (-n) and notes free or held, then its
        // arguments. It writes to a .tmp file and renames it, so the polling loop below sees
        // either no record or a complete line.
        ASSERT_TRUE(writeFile(installedExe(),
                              "#!/bin/sh\n"
                              "if " +
                                  flock + " -n '" + lock +
                                  "' true; then s=free; else s=held; fi\n"
                                  "echo \"$s $*\" > '" +
                                  record +
                                  ".tmp'\n"
                                  "mv '" +
                                  record + ".tmp' '" + record + "'\n",
                              0755));
        // This argument must not be passed on: the expected record shows it in neither round.
        std::vector<std::string> args = {"--x"};
        if (background)
            args.push_back("--background");
        runGUI(d.file("download"), args, [](const std::string&) {
            return InstallState{
                .runningInstalled = false, .needsSetup = false, .installedExists = true};
        });
        std::string got;
        // 200 rounds of 25 ms allow about five seconds; after that got stays empty and the
        // comparison fails.
        for (int i = 0; i < 200 && got.empty(); ++i) {
            got = readFile(record).value_or("");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Without arguments the script still writes the space between $s and $*, hence the
        // trailing blank.
        EXPECT_EQ(got, background ? "free --background\n" : "free \n");
    }
}

} // namespace
} // namespace velmaro
