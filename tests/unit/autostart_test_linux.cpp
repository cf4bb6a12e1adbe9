// The Linux start-with-the-session entry, written into a temporary configuration folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "autostart_exec_parser.h"
#include "core/files.h"
#include "install/autostart.h"
#include "scoped_env.h"
#include "sys/self_exe.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AutostartLinux : public ::testing::Test {
protected:
    void SetUp() override { env.set("XDG_CONFIG_HOME", config()).set("HOME", tmp.file("home")); }
    std::string config() const { return tmp.file("config"); }
    std::string autostartDir() const { return config() + "/autostart"; }
    std::string entry() const { return autostartDir() + "/velmaro-vpn.desktop"; }

    // The entry must be exactly these lines, its Exec naming this very program.
    static void expectEntryForThisProgram(const std::string& path) {
        auto text = readFile(path);
        ASSERT_TRUE(text) << path;
        auto l = lines(*text);
        ASSERT_EQ(l.size(), 6u) << *text;
        EXPECT_EQ(l[0], "[Desktop Entry]");
        EXPECT_EQ(l[1], "Type=Application");
        EXPECT_EQ(l[2], "Name=VELMARO VPN");
        ASSERT_TRUE(l[3].starts_with("Exec=")) << l[3];
        EXPECT_EQ(l[4], "X-GNOME-Autostart-enabled=true");
        EXPECT_EQ(l[5], "Terminal=false");
        EXPECT_EQ(text->back(), '\n');
        auto exe = selfExePath();
        ASSERT_TRUE(exe);
        EXPECT_EQ(parseExecValue(l[3].substr(5)), (std::vector<std::string>{*exe, "--background"}))
            << l[3];
    }
    static unsigned mode(const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
    }

    TempDir tmp;
    ScopedEnv env;
};

TEST_F(AutostartLinux, EnableWritesTheEntryInAFolderItCreates) {
    ASSERT_TRUE(setAutostart(true));
    expectEntryForThisProgram(entry());
    EXPECT_EQ(mode(entry()), 0644u);
    EXPECT_EQ(namesIn(autostartDir()), std::vector<std::string>{"velmaro-vpn.desktop"});
}

TEST_F(AutostartLinux, EnableReplacesAnOlderEntryAndCanRepeat) {
    ASSERT_TRUE(makeDirs(autostartDir()));
    ASSERT_TRUE(writeFile(entry(), "[Desktop Entry]\nExec=/old/velmaro-vpn\n", 0600));
    ASSERT_TRUE(setAutostart(true));
    ASSERT_TRUE(setAutostart(true));
    expectEntryForThisProgram(entry());
    EXPECT_EQ(mode(entry()), 0644u);
    EXPECT_EQ(namesIn(autostartDir()), std::vector<std::string>{"velmaro-vpn.desktop"});
}

TEST_F(AutostartLinux, DisableRemovesTheEntryAndAMissingOneIsFine) {
    ASSERT_TRUE(setAutostart(true));
    ASSERT_TRUE(setAutostart(false));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(setAutostart(false));
    EXPECT_TRUE(namesIn(autostartDir()).empty());
}

TEST_F(AutostartLinux, DisableWithoutAFolderSucceedsAndCreatesNothing) {
    EXPECT_TRUE(setAutostart(false));
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(AutostartLinux, UsesHomeWhenTheConfigVariableIsUnusable) {
    const std::optional<std::string> unusable[] = {std::nullopt, "", "relative/config"};
    const std::string fallback = tmp.file("home") + "/.config/autostart/velmaro-vpn.desktop";
    for (const auto& value : unusable) {
        SCOPED_TRACE(value ? "[" + *value + "]" : "unset");
        ScopedEnv scoped;
        scoped.set("XDG_CONFIG_HOME", value);
        ASSERT_TRUE(setAutostart(true));
        expectEntryForThisProgram(fallback);
        EXPECT_FALSE(fs::exists("relative"));
        ASSERT_TRUE(setAutostart(false));
        EXPECT_FALSE(fs::exists(fallback));
    }
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(AutostartLinux, AutostartPathThatIsAFileIsAnError) {
    ASSERT_TRUE(makeDirs(config()));
    ASSERT_TRUE(writeFile(autostartDir(), "not a folder"));
    auto r = setAutostart(true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().sysCode, 0);
    EXPECT_EQ(readFile(autostartDir()), "not a folder");
    EXPECT_EQ(namesIn(config()), std::vector<std::string>{"autostart"});
}

// The name taken by a folder: the temporary file is written, the rename fails, and the
// temporary file must not stay behind. Removing a folder is not "missing" either.
TEST_F(AutostartLinux, FailedRenameLeavesNoTemporaryFile) {
    ASSERT_TRUE(makeDirs(entry() + "/inside"));
    auto enabled = setAutostart(true);
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().sysCode, 0);
    EXPECT_NE(enabled.error().text.find(entry()), std::string::npos) << enabled.error().text;
    EXPECT_EQ(namesIn(autostartDir()), std::vector<std::string>{"velmaro-vpn.desktop"});
    EXPECT_FALSE(setAutostart(false));
    EXPECT_TRUE(fs::is_directory(entry()));
}

TEST_F(AutostartLinux, FolderNotWritableIsAnError) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    ASSERT_TRUE(makeDirs(autostartDir()));
    ASSERT_EQ(::chmod(autostartDir().c_str(), 0500), 0);
    EXPECT_FALSE(setAutostart(true));
    EXPECT_TRUE(namesIn(autostartDir()).empty());
    ::chmod(autostartDir().c_str(), 0700);
}

} // namespace
} // namespace velmaro::test
