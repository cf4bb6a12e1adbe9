/*
 * Checks the Linux side of installing with real files, links and processes: file identity, modes,
 * elevation, tree removal, install paths, the systemd unit and the hand-over to the installed
 * copy. Shell scripts written to a temporary folder play pkexec and the installed program.
 * Environment variables point the code under test to that folder, so they must be set before any
 * path is asked for.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "install/elevation_linux.h"
#include "install/helper_unit_linux.h"
#include "install/install.h"
#include "install/install_platform.h"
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
    ASSERT_EQ(::link(a.c_str(), d.file("hard").c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), d.file("soft").c_str()), 0);
    // Links of both kinds and a path through "/./" lead to the same file, so the text of a path
    // doesn't decide. A path that can't be resolved equals nothing, not even itself, as the two
    // empty ones show.
    EXPECT_TRUE(sameFile(a, a));
    EXPECT_TRUE(sameFile(a, d.file("hard")));
    EXPECT_TRUE(sameFile(a, d.file("soft")));
    EXPECT_TRUE(sameFile(a, d.str() + "/./a"));
    EXPECT_FALSE(sameFile(a, b)); // same content, another file
    EXPECT_FALSE(sameFile(a, d.file("A")));
    EXPECT_FALSE(sameFile(a, d.file("missing")));
    EXPECT_FALSE(sameFile("", ""));
}

// An installer run under umask 077 still leaves what every user must read readable.
TEST(FilesModes, ExactWhateverTheUmask) {
    test::TempDir d;
    // The umask belongs to the whole process. The results are kept in variables and asserted only
    // once it is set back, because an ASSERT that failed earlier would return and leave 077 to the
    // tests that follow.
    const mode_t before = ::umask(077);
    const std::string deep = d.file("a/b/c");
    const bool made = makeDirs(deep, 0755).has_value();
    const bool written = writeFile(deep + "/f", "x", 0644).has_value();
    // The second write finds a file with mode 0600 and must end with 0755: the mode applies to an
    // existing file as well as to a new one.
    const bool rewritten = writeFile(deep + "/g", "x", 0600) && writeFile(deep + "/g", "y", 0755);
    ::umask(before);
    ASSERT_TRUE(made && written && rewritten);
    // Keeps the permission bits and drops the file type. A path that can't be examined gives 0,
    // which equals none of the expected modes.
    auto mode = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    for (const auto& folder : {d.file("a"), d.file("a/b"), deep})
        EXPECT_EQ(mode(folder), 0755u) << folder;
    EXPECT_EQ(mode(deep + "/f"), 0644u);
    EXPECT_EQ(mode(deep + "/g"), 0755u);
}

// A stand-in pkexec that keeps its prompt open for a while, then becomes the program.
TEST(ElevationLinux, TheLimitCountsFromTheConsent) {
    test::TempDir d;
    const std::string pkexec = d.file("pkexec");
    // The exec replaces the shell within the same process, so the caller waits for one child
    // throughout and gets the program's own exit code. The prompt alone lasts longer than the
    // limits used below: counted from the launch, 1.2 s + 0.3 s would exceed 800 ms and the first
    // run would time out.
    ASSERT_TRUE(writeFile(pkexec, "#!/bin/sh\nsleep 1.2\nexec \"$@\"\n", 0755));
    const std::string refusing = d.file("pkexec-refused");
    // Exit code 126 must come back as a refusal with its own text, not as the exit code of the
    // program.
    ASSERT_TRUE(writeFile(refusing, "#!/bin/sh\nexit 126\n", 0755));
    using std::chrono::milliseconds;
    // The program runs 0.3 s after a prompt of 1.2 s: within a limit of 0.8 s from consent.
    EXPECT_EQ(runElevatedWith(pkexec, {"/bin/sh", "-c", "sleep 0.3; exit 3"}, milliseconds(800))
                  .value_or(99),
              3u);
    // Once consent is given, a program that outlives the limit is a time-out.
    auto slow = runElevatedWith(pkexec, {"/bin/sleep", "5"}, milliseconds(500));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text, "délai dépassé");
    auto refused = runElevatedWith(refusing, {"/bin/true"}, milliseconds(500));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "autorisation refusée");
}

// Root removes folders that other users could write to: a link anywhere in them, or in place
// of the folder itself, goes as a link and its target stays whole.
TEST(RemoveTreeLinux, RemovesLinksNeverTheirTargets) {
    test::TempDir d;
    const std::string outside = d.file("outside"), tree = d.file("tree");
    ASSERT_TRUE(makeDirs(outside + "/deep"));
    ASSERT_TRUE(writeFile(outside + "/deep/keep", "x"));
    ASSERT_TRUE(makeDirs(tree + "/sub/subsub"));
    ASSERT_TRUE(writeFile(tree + "/sub/subsub/f", "x"));
    ASSERT_TRUE(writeFile(tree + "/readonly", "x", 0400));
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/deep/keep").c_str(), (tree + "/file-link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (tree + "/dangling").c_str()), 0);
    // The trailing slash is part of the test: the folder must go with or without it.
    EXPECT_TRUE(removeTree(tree + "/"));
    // symlink_status looks at the name itself. A plain exists() would follow a link, and would
    // report a dangling one left behind as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
    EXPECT_TRUE(readFile(outside + "/deep/keep"));

    // Now the tree is itself a link to the outside folder. Only the link may go, so the file
    // behind it is read again afterwards.
    ASSERT_EQ(::symlink(outside.c_str(), tree.c_str()), 0);
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
    EXPECT_TRUE(readFile(outside + "/deep/keep"));
    EXPECT_TRUE(removeTree(tree)) << "a folder that is not there is removed already";
}

TEST(InstallPathsLinux, PrefixFromTheEnvironment) {
    test::ScopedEnv env;
    env.set("VELMARO_PREFIX", std::nullopt);
    EXPECT_EQ(installDir(), "/opt/velmaro-vpn");
    EXPECT_EQ(installedExe(), "/opt/velmaro-vpn/velmaro-vpn");
    // An empty value counts as no value; otherwise the executable's path would begin at the root
    // of the file system.
    env.set("VELMARO_PREFIX", "");
    EXPECT_EQ(installDir(), "/opt/velmaro-vpn");
    env.set("VELMARO_PREFIX", "/tmp/p q");
    EXPECT_EQ(installedExe(), "/tmp/p q/velmaro-vpn");
}

TEST(HelperUnit, QuotedExecStart) {
    struct Case {
        std::string word, want;
    };
    // Quotes and backslashes get a backslash. Percent and dollar signs are doubled, because
    // systemd expands both in a command line: "/opt/100%/$HOME" becomes "/opt/100%%/$$HOME".
    const std::vector<Case> cases = {
        {"/opt/velmaro-vpn/velmaro-vpn", R"("/opt/velmaro-vpn/velmaro-vpn")"},
        {"/opt/a b/x", R"("/opt/a b/x")"},
        {R"(/opt/a"b\c)", R"("/opt/a\"b\\c")"},
        {"/opt/100%/$HOME", R"("/opt/100%%/$$HOME")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(systemdQuoted(c.word).value_or("error"), c.want);
    // A line break has to be refused and not escaped: it would end the ExecStart line, and the
    // rest would be read as another directive.
    EXPECT_FALSE(systemdQuoted("/opt/a\nExecStartPre=/bin/sh"));
}

TEST(HelperUnit, Contents) {
    auto text = helperUnitText("/opt/velmaro-vpn/velmaro-vpn");
    ASSERT_TRUE(text);
    // The line breaks at both ends make each entry match a whole line, so a longer value or a
    // commented-out setting would not pass.
    for (const char* line :
         {"\nExecStart=\"/opt/velmaro-vpn/velmaro-vpn\" --helper\n", "\nRestart=on-failure\n",
          "\nRestartSec=5s\n", "\nStartLimitIntervalSec=1d\n", "\nStartLimitBurst=3\n",
          "\nWantedBy=multi-user.target\n",
          "\nDescription=Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN.\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line;
    // The start limit belongs to [Unit] on systemd 252.
    EXPECT_LT(text->find("StartLimitBurst"), text->find("[Service]"));
    // The sandbox, which the lab exercises (tests/lab/sandbox_lab.test.mjs), in [Service].
    for (const char* line : {"\nNoNewPrivileges=yes\n", "\nCapabilityBoundingSet=CAP_NET_ADMIN\n",
                             "\nProtectSystem=strict\n", "\nReadWritePaths=/run /etc\n",
                             "\nDeviceAllow=/dev/net/tun rw\n", "\nStateDirectory=velmaro-vpn\n",
                             "\nRuntimeDirectory=velmaro-vpn\n", "\nRuntimeDirectoryMode=0755\n"}) {
        EXPECT_GT(text->find(line), text->find("[Service]")) << line;
        // This check also catches a missing line: find then gives npos, the largest size_t, which
        // passes the comparison above but not this one.
        EXPECT_LT(text->find(line), text->find("[Install]")) << line;
    }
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
        // With the prefix set to the temporary folder, installedExe() names a file there, and the
        // script written below takes the place of the installed program.
        env.set("VELMARO_PREFIX", d.str()).set("VELMARO_DATA", d.file("data"));
        env.set("XDG_RUNTIME_DIR", d.str());
        const std::string record = d.file("record");
        const std::string lock = d.file("velmaro-vpn-ui.lock");
        // The script tries the lock without waiting and notes "free" or "held", followed by its
        // arguments. It writes to a temporary name and then renames, so the loop below never reads
        // a half-written record.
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
        // An argument that must not be passed on: the record without "--background" has to be
        // "free " with nothing after the space.
        std::vector<std::string> args = {"--x"};
        if (background)
            args.push_back("--background");
        // The callback replaces the real look at the system and describes the hand-over case: an
        // installed copy exists, it needs no setup, and this process is not it.
        runGUI(d.file("download"), args, [](const std::string&) {
            return InstallState{
                .runningInstalled = false, .needsSetup = false, .installedExists = true};
        });
        std::string got;
        // The script runs as a process of its own and may finish after runGUI returns, so its
        // record is polled for up to 200 × 25 ms = 5 s.
        for (int i = 0; i < 200 && got.empty(); ++i) {
            got = readFile(record).value_or("");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(got, background ? "free --background\n" : "free \n");
    }
}

} // namespace
} // namespace velmaro
