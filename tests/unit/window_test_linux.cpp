// The Linux window opener with real programs: the argument-echo program stands in for the
// browser and for xdg-open and records how it was started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "process_echo.h"
#include "scoped_env.h"
#include "shell/browser.h"
#include "shell/msgbox.h"
#include "shell/msgbox_linux.h"
#include "shell/window.h"
#include "test_util.h"
#include "window_test_util.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;

using test::envOf;

// The starts a stand-in recorded, one JSON object each.
std::vector<nlohmann::json> recorded(const std::string& file, size_t count) {
    std::vector<nlohmann::json> starts;
    for (const auto& line : test::linesOf(file, count))
        starts.push_back(nlohmann::json::parse(line, nullptr, false));
    return starts;
}

std::string standIn(const test::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    fs::copy_file(test::echoProgram(), path);
    return path;
}

TEST(LinuxBrowsers, EachNameOnPathThenTheFixedPlaces) {
    auto all = browserCandidates(envOf({{"PATH", "/a:bin::/b/"}}));
    const std::vector<std::string> fromPath{
        "/a/chromium",      "/b/chromium",       "/a/google-chrome",
        "/b/google-chrome", "/a/microsoft-edge", "/b/microsoft-edge",
    };
    ASSERT_GT(all.size(), fromPath.size());
    EXPECT_EQ(std::vector(all.begin(), all.begin() + 6), fromPath) << "relative entries skipped";
    EXPECT_EQ(all[6], "/usr/bin/chromium");
    EXPECT_THAT(all, ::testing::Contains("/opt/google/chrome/chrome"));
    EXPECT_EQ(browserCandidates(envOf({})).front(), "/usr/bin/chromium");
}

TEST(LinuxBrowsers, TheFirstExecutableCandidateWins) {
    test::TempDir dir;
    std::ofstream(dir.file("plain")) << "not a program";
    const std::string program = standIn(dir, "chromium");
    EXPECT_EQ(firstExisting({dir.file("missing"), dir.file("plain"), program}), program);
    EXPECT_EQ(firstExisting({dir.file("missing")}), "");
}

TEST(LinuxBrowsers, NoSandboxOnlyAsRoot) {
    const auto extra = editionBrowserArguments();
    if (::geteuid() == 0)
        EXPECT_EQ(extra, std::vector<std::string>{"--no-sandbox"});
    else
        EXPECT_TRUE(extra.empty());
}

class LinuxLaunch : public ::testing::Test {
protected:
    void SetUp() override { env.set("ARGV_ECHO_RECORD", dir.file("starts")); }
    test::TempDir dir;
    test::ScopedEnv env;
    const std::string url = "http://127.0.0.1:1/open?c=0123";
};

TEST_F(LinuxLaunch, TheBrowserGetsItsArgumentsAndNoHandlerRuns) {
    const std::string browser = standIn(dir, "chromium");
    standIn(dir, "xdg-open");
    launchWindow(browser, url, "/profile/ui", envOf({{"PATH", dir.str()}}));
    ASSERT_EQ(recorded(dir.file("starts"), 1).size(), 1u);
    // Time for a wrongly started handler to show up too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto starts = recorded(dir.file("starts"), 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["args"], browserArguments(url, "/profile/ui"));
}

TEST_F(LinuxLaunch, WithoutABrowserOrWhenItCannotStartXdgOpenGetsTheAddress) {
    standIn(dir, "xdg-open");
    std::ofstream(dir.file("broken")) << "#!/nowhere\n";
    fs::permissions(dir.file("broken"), fs::perms::owner_all);
    for (const std::string& browser : {std::string(), dir.file("broken")}) {
        fs::remove(dir.file("starts"));
        launchWindow(browser, url, "/profile/ui", envOf({{"PATH", "/nowhere:" + dir.str()}}));
        auto starts = recorded(dir.file("starts"), 1);
        ASSERT_EQ(starts.size(), 1u) << browser;
        EXPECT_EQ(starts[0]["args"], nlohmann::json::array({url})) << browser;
    }
}

TEST_F(LinuxLaunch, WithoutADisplayNothingIsStartedNorAddressAskedFor) {
    env.set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(focusWindow());
    bool asked = false;
    openWindow({.openURL = url, .launchURL = [&]() -> Result<std::string> {
                    asked = true;
                    return url;
                }});
    EXPECT_FALSE(asked);
}

TEST(LinuxFocus, NoWindowOnAnUnreachableOrWaylandOnlyDisplay) {
    test::ScopedEnv env;
    env.set("DISPLAY", ":987654").set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(focusWindow());
    env.set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(focusWindow());
}

TEST(LinuxMsgBox, DialogCommandLines) {
    struct Case {
        std::string program;
        int style;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {"/usr/bin/zenity",
         kMsgError,
         {"--error", "--no-markup", "--title", "T", "--text", "<b>a & b</b>"}},
        {"/usr/bin/zenity",
         kMsgInfo,
         {"--info", "--no-markup", "--title", "T", "--text", "<b>a & b</b>"}},
        {"/usr/bin/kdialog", kMsgError, {"--title", "T", "--error", "<b>a & b</b>"}},
        {"/usr/bin/kdialog", kMsgInfo, {"--title", "T", "--msgbox", "<b>a & b</b>"}},
    };
    for (const auto& c : cases) {
        Command cmd = dialogCommand(c.program, "T", "<b>a & b</b>", c.style);
        EXPECT_EQ(cmd.program, c.program);
        EXPECT_EQ(cmd.args, c.args) << c.program << " " << c.style;
    }
}

TEST(LinuxMsgBox, StandardErrorWhenNoDialogIsShown) {
    test::TempDir dir;
    test::ScopedEnv env;
    const std::string dialog = standIn(dir, "zenity");
    struct Case {
        std::string program, exitCode;
        bool toStderr;
    };
    const std::vector<Case> cases{
        {"", "", true},        // no dialog program
        {dialog, "0", false},  // OK
        {dialog, "1", false},  // closed
        {dialog, "255", true}, // no display reached
        {dir.file("gone"), "", true},
    };
    for (const auto& c : cases) {
        env.set("ARGV_ECHO_EXIT", c.exitCode);
        ::testing::internal::CaptureStderr();
        msgBoxWith(c.program, "VELMARO VPN", "Désinstallation impossible : x", kMsgError);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("VELMARO VPN: Désinstallation impossible : x\n") != std::string::npos,
                  c.toStderr)
            << c.program << " " << c.exitCode << ": " << err;
    }
    env.set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(dialogProgram(), "");
}

} // namespace
} // namespace velmaro
