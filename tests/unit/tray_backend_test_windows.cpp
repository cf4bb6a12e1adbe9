// The Windows tray on a real display (under Wine, an Xvfb server: tests/wine/tray.sh). Without
// a display the cases are skipped.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/signals.h"
#include "core/wide_windows.h"
#include "shell/status_icon.h"
#include "shell/tray_windows.h"
#include "sys/termination_request.h"
#include "test_util.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

bool haveDisplay() {
    return !envVar(L"DISPLAY").empty();
}

#define REQUIRE_DISPLAY()                                                                          \
    if (!haveDisplay())                                                                            \
    GTEST_SKIP() << "no display (tests/wine/tray.sh runs these under Xvfb)"

using test::eventually;

// A WindowsTray running on a thread of its own, as the process's starting thread runs it.
struct LiveTray {
    WindowsTray tray;
    std::thread loop;
    StopSignal ready;
    std::mutex mu;
    std::vector<TrayCommand> commands;
    std::vector<std::thread::id> commandThreads;
    std::thread::id loopThread;

    // `prepare` runs on the tray before its loop starts.
    explicit LiveTray(const TrayView& initial = {},
                      const std::function<void(WindowsTray&)>& prepare = {}) {
        if (prepare)
            prepare(tray);
        loop = std::thread([this, initial] {
            {
                std::lock_guard l(mu);
                loopThread = std::this_thread::get_id();
            }
            tray.run(
                initial, [this] { ready.set(); },
                [this](TrayCommand c) {
                    std::lock_guard l(mu);
                    commands.push_back(c);
                    commandThreads.push_back(std::this_thread::get_id());
                });
        });
        EXPECT_TRUE(ready.waitFor(5s));
    }
    ~LiveTray() {
        tray.stop();
        if (loop.joinable())
            loop.join();
    }
    std::vector<TrayCommand> seen() {
        std::lock_guard l(mu);
        return commands;
    }
};

// Whether the notification area holds the icon: modifying an icon that is not there fails.
bool iconPresent(HWND window) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = WindowsTray::kIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

struct Entry {
    std::string title; // empty for a separator
    bool separator = false;
    bool enabled = true;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << (e.separator ? "---" : e.title) << (e.enabled ? "" : " (disabled)");
}

std::vector<Entry> entries(HMENU menu) {
    std::vector<Entry> out;
    const int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t text[128] = {};
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
        item.dwTypeData = text;
        item.cch = std::size(text);
        if (!::GetMenuItemInfoW(menu, i, TRUE, &item))
            return {};
        EXPECT_EQ(item.hSubMenu, nullptr);
        EXPECT_FALSE(item.fState & MFS_CHECKED);
        Entry e;
        e.separator = item.fType & MFT_SEPARATOR;
        e.title = e.separator ? "" : narrow(text);
        e.enabled = e.separator || !(item.fState & (MFS_GRAYED | MFS_DISABLED));
        out.push_back(e);
    }
    return out;
}

std::vector<Entry> menuFor(const std::string& connectTitle, bool connect, bool changeAddress) {
    return {{"Ouvrir VELMARO VPN"},
            {"", true},
            {connectTitle, false, connect},
            {"Changer d'IP", false, changeAddress},
            {"", true},
            {"Quitter"}};
}

TEST(TrayWindows, IconFromIcoKeepsTheRenderedPixels) {
    IconHandle icon = iconFromIco(statusIcons().ico(StatusIcon::Green));
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
    ClosedBy<HBITMAP, &::DeleteObject> colour(info.hbmColor), mask(info.hbmMask);
    ASSERT_TRUE(colour);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 32;
    bi.bmiHeader.biHeight = -32; // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(32 * 32 * 4);
    HDC dc = ::GetDC(nullptr);
    const int rows = ::GetDIBits(dc, colour.get(), 0, 32, bgra.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, dc);
    ASSERT_EQ(rows, 32);
    auto at = [&](int column, int row) {
        const std::uint8_t* p = &bgra[(row * 32 + column) * 4];
        return Rgba{p[2], p[1], p[0], p[3]};
    };
    EXPECT_EQ(at(16, 8), (Rgba{47, 209, 139, 255}));  // the base colour, fully covered
    EXPECT_EQ(at(9, 16), (Rgba{255, 255, 255, 255})); // on the check mark
    EXPECT_EQ(at(0, 0)[3], 0);                        // a transparent corner
    EXPECT_EQ(at(12, 1)[3], 191);                     // an anti-aliased edge

    const auto& ico = statusIcons().ico(StatusIcon::Grey);
    auto broken = [&](size_t at, std::uint8_t value) {
        auto copy = ico;
        copy[at] = value;
        return copy;
    };
    const std::vector<std::vector<std::uint8_t>> malformed = {
        {},
        std::vector<std::uint8_t>(ico.begin(), ico.begin() + 21), // header without image
        std::vector<std::uint8_t>(ico.begin(), ico.end() - 1),    // image cut short
        broken(2, 2),                                             // a cursor file
        broken(4, 0),                                             // no image
        broken(21, 0x10),                                         // offset past the end
    };
    for (const auto& m : malformed)
        EXPECT_FALSE(iconFromIco(m)) << m.size();
}

TEST(TrayWindows, AddsTheIconAndTheMenuThenFollowsEachView) {
    REQUIRE_DISPLAY();
    LiveTray live;
    HWND window = live.tray.window();
    HMENU menu = live.tray.menu();
    ASSERT_TRUE(window);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(iconPresent(window));
    EXPECT_FALSE(::IsWindowVisible(window));
    // The window opener finds the main window by its title: this one must not answer.
    EXPECT_EQ(::FindWindowW(nullptr, L"VELMARO VPN"), nullptr);
    EXPECT_EQ(entries(menu), menuFor("Se connecter", true, true));

    struct Case {
        TrayView view;
        std::vector<Entry> menu;
    };
    const std::vector<Case> cases = {
        {{StatusIcon::Green, "VELMARO VPN : protégé", "Se déconnecter", true, true},
         menuFor("Se déconnecter", true, true)},
        {{StatusIcon::Amber, "VELMARO VPN : connexion en cours", "Annuler", false, false},
         menuFor("Annuler", false, false)},
        {{StatusIcon::Grey, "VELMARO VPN : non connecté", "Se connecter", true, false},
         menuFor("Se connecter", true, false)},
        {{StatusIcon::Amber, "Trafic bloqué : la connexion VPN est interrompue.", "Se déconnecter",
          true, false},
         menuFor("Se déconnecter", true, false)},
    };
    for (const auto& c : cases) {
        live.tray.show(c.view);
        EXPECT_TRUE(eventually([&] { return entries(menu) == c.menu; }))
            << c.view.tooltip << ": " << ::testing::PrintToString(entries(menu));
        EXPECT_TRUE(iconPresent(window));
    }
}

TEST(TrayWindows, ClickMessagesReachTheActionsOnTheLoopThread) {
    REQUIRE_DISPLAY();
    LiveTray live;
    HWND window = live.tray.window();
    ASSERT_TRUE(window);
    ::SendMessageW(window, WindowsTray::kCallbackMessage, WindowsTray::kIconId, WM_LBUTTONUP);
    // A double click and the button presses do nothing of their own.
    ::SendMessageW(window, WindowsTray::kCallbackMessage, WindowsTray::kIconId, WM_LBUTTONDBLCLK);
    ::SendMessageW(window, WindowsTray::kCallbackMessage, WindowsTray::kIconId, WM_LBUTTONDOWN);
    for (UINT id : {WindowsTray::kOpenId, WindowsTray::kConnectId, WindowsTray::kChangeAddressId,
                    WindowsTray::kQuitId})
        ::SendMessageW(window, WM_COMMAND, id, 0);
    EXPECT_EQ(live.seen(),
              (std::vector<TrayCommand>{TrayCommand::Open, TrayCommand::Open, TrayCommand::Connect,
                                        TrayCommand::ChangeAddress, TrayCommand::Quit}));
    std::lock_guard l(live.mu);
    for (auto id : live.commandThreads)
        EXPECT_EQ(id, live.loopThread);
}

// A mouse click at a point of the screen, as the user makes it: move there, press, release.
void clickAt(POINT p) {
    const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    for (auto& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx = (p.x * 65536 + w / 2) / w;
        i.mi.dy = (p.y * 65536 + h / 2) / h;
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    for (auto& i : in) {
        ::SendInput(1, &i, sizeof(INPUT));
        ::Sleep(50);
    }
}

// The screen's top-left square (the notification area and the menu) as a PNG file at the path
// VELMARO_TRAY_SCREENSHOT names, when it is set.
void screenshot(const std::wstring& suffix) {
    const std::wstring base = envVar(L"VELMARO_TRAY_SCREENSHOT");
    if (base.empty())
        return;
    const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof bi.bmiHeader, w, -h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, dib);
    ::BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    RgbaImage image{.size = std::min(w, h)};
    image.pixels.assign(size_t(image.size) * image.size * 4, 0);
    const auto* src = static_cast<const std::uint8_t*>(bits);
    for (int y = 0; y < image.size; ++y)
        for (int x = 0; x < image.size; ++x) {
            const std::uint8_t* p = src + (size_t(y) * w + x) * 4;
            std::uint8_t* q = &image.pixels[(size_t(y) * image.size + x) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    ::SelectObject(mem, old);
    ::DeleteObject(dib);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    const auto png = encodePNG(image);
    (void)writeFile(narrow(base + suffix), std::string(png.begin(), png.end()));
}

TEST(TrayWindows, RightClickShowsTheMenuAtThePointerAndItsEntriesAct) {
    REQUIRE_DISPLAY();
    LiveTray live({StatusIcon::Green, "VELMARO VPN : protégé", "Se déconnecter", true, true});
    HWND window = live.tray.window();
    HMENU menu = live.tray.menu();
    ASSERT_TRUE(window);
    const POINT pointer{300, 400};
    ::SetCursorPos(pointer.x, pointer.y);
    ::PostMessageW(window, WindowsTray::kCallbackMessage, WindowsTray::kIconId, WM_RBUTTONUP);
    HWND popup = nullptr;
    ASSERT_TRUE(eventually([&] {
        popup = ::FindWindowW(L"#32768", nullptr);
        return popup && ::IsWindowVisible(popup);
    }));
    RECT r{};
    ::GetWindowRect(popup, &r);
    EXPECT_EQ(r.left, pointer.x);
    EXPECT_EQ(r.bottom, pointer.y); // bottom edge at the pointer
    ::Sleep(300);                   // let it paint
    screenshot(L"-menu.png");
    RECT item{};
    ASSERT_TRUE(::GetMenuItemRect(nullptr, menu, 3, &item)); // "Changer d'IP"
    clickAt({(item.left + item.right) / 2, (item.top + item.bottom) / 2});
    EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(popup); }));
    EXPECT_TRUE(eventually([&] { return !live.seen().empty(); }));
    EXPECT_EQ(live.seen(), std::vector<TrayCommand>{TrayCommand::ChangeAddress});
}

// The fields of each Shell_NotifyIconW call, as the tray's seam saw them.
struct NotifyRecord {
    DWORD action = 0;
    UINT flags = 0;
    std::wstring infoTitle, info;
    DWORD infoFlags = 0;
};

struct NotifyRecorder {
    std::mutex mu;
    std::vector<NotifyRecord> calls;
    void attach(WindowsTray& tray) {
        tray.shellNotify = [this](DWORD action, NOTIFYICONDATAW& data) {
            {
                std::lock_guard l(mu);
                calls.push_back(
                    {action, data.uFlags, data.szInfoTitle, data.szInfo, data.dwInfoFlags});
            }
            return ::Shell_NotifyIconW(action, &data);
        };
    }
    std::vector<NotifyRecord> balloons() {
        std::lock_guard l(mu);
        std::vector<NotifyRecord> out;
        for (const auto& c : calls)
            if (c.flags & NIF_INFO)
                out.push_back(c);
        return out;
    }
};

TEST(TrayWindows, BalloonCarriesTheNotificationAndItsClickOpens) {
    REQUIRE_DISPLAY();
    NotifyRecorder recorder;
    // Asked for before the icon exists: shown once it does.
    LiveTray live({}, [&](WindowsTray& tray) {
        recorder.attach(tray);
        tray.balloon("Connexion VPN interrompue",
                     "Votre connexion n'est plus protégée. VELMARO VPN tente de la rétablir.",
                     true);
    });
    HWND window = live.tray.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(eventually([&] { return recorder.balloons().size() == 1; }));
    ::Sleep(2500); // Wine's notification area opens a balloon after two seconds
    screenshot(L"-balloon.png");
    live.tray.balloon("Connexion VPN rétablie", std::string(300, 'x'), false);
    ASSERT_TRUE(eventually([&] { return recorder.balloons().size() == 2; }));
    const auto balloons = recorder.balloons();
    EXPECT_EQ(balloons[0].action, DWORD(NIM_MODIFY));
    EXPECT_EQ(balloons[0].flags, UINT(NIF_INFO)) << "the icon and its tooltip stay as they are";
    EXPECT_EQ(balloons[0].infoTitle, L"Connexion VPN interrompue");
    EXPECT_EQ(balloons[0].info,
              L"Votre connexion n'est plus protégée. VELMARO VPN tente de la rétablir.");
    EXPECT_EQ(balloons[0].infoFlags, DWORD(NIIF_WARNING | NIIF_RESPECT_QUIET_TIME));
    EXPECT_EQ(balloons[1].infoTitle, L"Connexion VPN rétablie");
    EXPECT_EQ(balloons[1].info, std::wstring(255, L'x')) << "cut to the field";
    EXPECT_EQ(balloons[1].infoFlags, DWORD(NIIF_INFO | NIIF_RESPECT_QUIET_TIME));
    EXPECT_TRUE(iconPresent(window));

    // The balloon's click, as the notification area reports it, opens the window; its other
    // news does nothing. (Wine's notification area closes a clicked balloon without telling
    // its icon, so the click is sent here as Windows reports it.)
    for (UINT news : {UINT(NIN_BALLOONSHOW), UINT(NIN_BALLOONTIMEOUT), UINT(NIN_BALLOONHIDE),
                      UINT(NIN_BALLOONUSERCLICK)})
        ::SendMessageW(window, WindowsTray::kCallbackMessage, WindowsTray::kIconId, news);
    EXPECT_EQ(live.seen(), std::vector<TrayCommand>{TrayCommand::Open});
}

TEST(TrayWindows, AddsTheIconAgainWhenTheTaskbarComesBack) {
    REQUIRE_DISPLAY();
    LiveTray live;
    HWND window = live.tray.window();
    ASSERT_TRUE(window);
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = WindowsTray::kIconId;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &nid)); // as a crashed Explorer loses it
    ASSERT_FALSE(iconPresent(window));
    ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(iconPresent(window));
}

TEST(TrayWindows, StopRemovesTheIconAndEndsTheLoop) {
    REQUIRE_DISPLAY();
    HWND window = nullptr;
    {
        LiveTray live;
        window = live.tray.window();
        ASSERT_TRUE(iconPresent(window));
        live.tray.stop();
        live.loop.join();
        EXPECT_FALSE(live.tray.window());
        live.tray.show({}); // after the end: ignored
    }
    EXPECT_FALSE(iconPresent(window));
    EXPECT_FALSE(::IsWindow(window));

    WindowsTray early;
    early.stop();
    bool readyRan = false;
    early.run(
        {}, [&] { readyRan = true; }, [](TrayCommand) {}); // returns at once
    EXPECT_FALSE(readyRan);
}

// Logging off: the system asks, then tells. The quit action runs once the session really
// ends, and has run (or used up its bound) when the window answers, since the process may be
// ended right after.
TEST(TrayWindows, TheEndOfTheSessionRunsTheQuitActionBeforeTheWindowAnswers) {
    REQUIRE_DISPLAY();
    const struct {
        const char* name;
        WPARAM ends;
        bool quits;
    } cases[] = {{"the session ends", TRUE, true}, {"another program cancelled it", FALSE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveTray live;
        HWND window = live.tray.window();
        ASSERT_TRUE(window);
        std::atomic<bool> quitDone{false};
        onTerminationRequest([&] {
            std::this_thread::sleep_for(300ms);
            quitDone = true;
            live.tray.stop(); // as the quit action does
        });
        EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        EXPECT_FALSE(quitDone.load()) << "asking is not ending";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(::SendMessageW(window, WM_ENDSESSION, c.ends, ENDSESSION_LOGOFF), 0);
        EXPECT_EQ(quitDone.load(), c.quits);
        if (c.quits) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
            live.loop.join(); // the quit action stopped the tray
            EXPECT_FALSE(live.tray.window());
        }
        onTerminationRequest(nullptr);
    }
}

} // namespace
} // namespace velmaro
