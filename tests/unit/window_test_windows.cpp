// The Windows window opener under Wine: the argument-echo program, copied to the browser
// candidates' places, stands in for Edge and Chrome and records how it was started; a real
// window titled "VELMARO VPN" is found and restored; the default handler's road through
// rundll32 ends in a stand-in that Wine's own web-address handler is pointed at.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/wide_windows.h"
#include "helper_test_windows.h"
#include "process_echo.h"
#include "scoped_env.h"
#include "shell/browser.h"
#include "shell/window.h"
#include "sys/self_exe.h"
#include "test_util.h"
#include "window_test_util.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;

using test::envOf;
using test::linesOf;
using test::unixPath;

TEST(WindowsBrowsers, SixCandidatesInOrderSkippingUnsetBases) {
    const std::string edge = "\\Microsoft\\Edge\\Application\\msedge.exe";
    const std::string chrome = "\\Google\\Chrome\\Application\\chrome.exe";
    auto all = browserCandidates(envOf({{"ProgramFiles(x86)", "C:\\PF86"},
                                        {"ProgramFiles", "C:\\PF"},
                                        {"LOCALAPPDATA", "C:\\U\\L"}}));
    EXPECT_EQ(
        all, (std::vector<std::string>{"C:\\PF86" + edge, "C:\\PF86" + chrome, "C:\\PF" + edge,
                                       "C:\\PF" + chrome, "C:\\U\\L" + edge, "C:\\U\\L" + chrome}));
    auto no86 = browserCandidates(envOf({{"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", ""}}));
    EXPECT_EQ(no86, (std::vector<std::string>{"C:\\PF" + edge, "C:\\PF" + chrome}));
}

// Three install roots given to this process as ProgramFiles(x86), ProgramFiles and
// LOCALAPPDATA, each empty until a test installs a stand-in browser in it.
class WindowsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* root : {"x86", "pf", "local"})
            fs::create_directories(dir.file(root));
        env.set("ProgramFiles(x86)", dir.file("x86"))
            .set("ProgramFiles", dir.file("pf"))
            .set("LOCALAPPDATA", dir.file("local"))
            .set("ARGV_ECHO_RECORD", dir.file("starts"));
    }
    std::string install(const char* root, const char* browser) {
        const bool edge = std::string(browser) == "edge";
        fs::path p = fs::path(dir.file(root)) /
                     (edge ? "Microsoft\\Edge\\Application" : "Google\\Chrome\\Application");
        fs::create_directories(p);
        p /= edge ? "msedge.exe" : "chrome.exe";
        fs::copy_file(test::echoProgram(), p);
        return p.string();
    }
    test::TempDir dir;
    test::ScopedEnv env;
};

TEST_F(WindowsWindow, BrowserPathPrefersEdgeThenTheSystemWideFolders) {
    EXPECT_EQ(browserPath(), "");
    const std::string localChrome = install("local", "chrome");
    EXPECT_EQ(browserPath(), localChrome) << "a per-user Chrome alone";
    const std::string pfChrome = install("pf", "chrome");
    EXPECT_EQ(browserPath(), pfChrome);
    const std::string x86Edge = install("x86", "edge");
    EXPECT_EQ(browserPath(), x86Edge) << "Edge under ProgramFiles(x86) before Chrome";
    env.set("ProgramFiles(x86)", std::nullopt);
    EXPECT_EQ(browserPath(), pfChrome) << "a 32-bit system starts with ProgramFiles";
}

TEST_F(WindowsWindow, TheBrowserGetsTheOpenAddressAndItsSevenArguments) {
    install("x86", "edge");
    env.set("VELMARO_DATA", dir.file("data"));
    const std::string url = "http://127.0.0.1:1/open?t=" + std::string(48, 'a');
    openWindow({.openURL = url, .launchURL = nullptr});
    auto starts = linesOf(dir.file("starts"), 1);
    ASSERT_EQ(starts.size(), 1u);
    auto args = nlohmann::json::parse(starts[0])["args"];
    EXPECT_EQ(args, browserArguments(url, dir.file("data") + "\\ui"));
}

// A window of our own with the product's title, minimised, as the browser's would be.
class TitledWindow {
public:
    TitledWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmaroTestWindow";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"VELMARO VPN", WS_OVERLAPPEDWINDOW, 0, 0,
                                  400, 300, nullptr, nullptr, wc.hInstance, nullptr);
        if (hwnd_)
            ::ShowWindow(hwnd_, SW_MINIMIZE);
    }
    ~TitledWindow() {
        if (hwnd_)
            ::DestroyWindow(hwnd_);
    }
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;
    [[nodiscard]] HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

TEST_F(WindowsWindow, AMinimisedWindowIsRestoredAndNoBrowserStarts) {
    install("x86", "edge");
    EXPECT_FALSE(focusWindow());
    TitledWindow w;
    if (!w.get())
        GTEST_SKIP() << "no display for a window (./dev test gives Wine one)";
    ASSERT_TRUE(::IsIconic(w.get()));
    openWindow({.openURL = "http://127.0.0.1:1/open?t=x", .launchURL = nullptr});
    EXPECT_FALSE(::IsIconic(w.get()));
    EXPECT_TRUE(::IsWindowVisible(w.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(dir.file("starts"))) << "no browser for an open window";
}

// Wine's handler for web addresses runs the programs named in this value; it is pointed at a
// script for the test and set back after.
class WineBrowserValue {
public:
    explicit WineBrowserValue(const std::wstring& program) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
        wchar_t old[1024];
        DWORD size = sizeof old;
        had_ = ::RegQueryValueExW(key_, L"Browsers", nullptr, nullptr, reinterpret_cast<BYTE*>(old),
                                  &size) == ERROR_SUCCESS;
        if (had_)
            old_.assign(old, size / sizeof(wchar_t));
        set(program);
    }
    ~WineBrowserValue() {
        if (had_)
            ::RegSetValueExW(key_, L"Browsers", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(old_.data()),
                             static_cast<DWORD>(old_.size() * sizeof(wchar_t)));
        else
            ::RegDeleteValueW(key_, L"Browsers");
        ::RegCloseKey(key_);
    }
    WineBrowserValue(const WineBrowserValue&) = delete;
    WineBrowserValue& operator=(const WineBrowserValue&) = delete;

private:
    void set(const std::wstring& v) {
        ::RegSetValueExW(key_, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                         static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    }
    HKEY key_ = nullptr;
    bool had_ = false;
    std::wstring old_;
};

// The stand-in (tests/wine/record-url, copied beside the tests) appends what it is given to
// its own path and ".urls": a variable set here would not reach the host program.
TEST_F(WindowsWindow, WithoutABrowserRundll32HandsTheAddressToTheDefaultHandler) {
    const std::string self = selfExePath().value_or("");
    const std::string standIn = self.substr(0, self.find_last_of("\\/") + 1) + "record-url";
    const std::string hostStandIn = unixPath(standIn);
    if (hostStandIn.empty())
        GTEST_SKIP() << "the default handler is only replaced under Wine";
    ASSERT_TRUE(fs::exists(standIn));
    fs::remove(standIn + ".urls");
    WineBrowserValue handler(widen(hostStandIn));
    const std::string url = "http://127.0.0.1:1/open?t=" + std::string(48, 'b');
    openWindow({.openURL = url, .launchURL = nullptr});
    EXPECT_EQ(linesOf(standIn + ".urls", 1), std::vector<std::string>{url});
    EXPECT_FALSE(fs::exists(dir.file("starts")));
    fs::remove(standIn + ".urls");
}

} // namespace
} // namespace velmaro
