// The Windows notification icon: a hidden window whose thread runs the message loop, an icon
// added with Shell_NotifyIconW and a popup menu.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "shell/tray_backend.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

using IconHandle = ClosedBy<HICON, &::DestroyIcon>;
using MenuHandle = ClosedBy<HMENU, &::DestroyMenu>;

// The icon of the first image of an ICO file; empty when the file is malformed or the system
// refuses the image.
IconHandle iconFromIco(std::span<const std::uint8_t> ico);

class WindowsTray : public TrayBackend {
public:
    // The icon's identifier under its window, the message its clicks arrive with, and the
    // menu entries' command identifiers, in the order of their TrayCommand.
    static constexpr UINT kIconId = 1;
    static constexpr UINT kCallbackMessage = WM_APP + 1;
    enum EntryId : UINT { kOpenId = 1, kConnectId, kChangeAddressId, kQuitId };
    static constexpr UINT entryId(TrayCommand command) {
        return kOpenId + static_cast<UINT>(command);
    }

    WindowsTray() = default;
    WindowsTray(const WindowsTray&) = delete;
    WindowsTray& operator=(const WindowsTray&) = delete;

    void run(const TrayView& initial, std::function<void()> ready,
             std::function<void(TrayCommand)> command) override;
    void show(const TrayView& view) override;
    void stop() override;
    // Shows the icon's balloon; safe from any thread. A click on it is the open command. A
    // balloon asked for before the icon exists waits for it.
    void balloon(const std::string& title, const std::string& text, bool warning);

    // Every Shell_NotifyIconW call of the tray goes through here, so that tests can record the
    // fields sent; set before run().
    std::function<BOOL(DWORD action, NOTIFYICONDATAW& data)> shellNotify =
        [](DWORD action, NOTIFYICONDATAW& data) { return ::Shell_NotifyIconW(action, &data); };

    // The hidden window and the menu while the loop runs (null before and after), so that
    // tests can read the live menu and send the icon's messages.
    HWND window() const;
    HMENU menu() const;

private:
    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(HWND, UINT, WPARAM, LPARAM);
    bool notify(DWORD action);
    void showBalloon();
    void apply(const TrayView& view);
    void showMenu();
    void teardown();

    // Guarded by mu_: what other threads see and ask for.
    mutable std::mutex mu_;
    std::condition_variable stopped_cv_;
    HWND hwnd_ = nullptr;
    HMENU menuForTests_ = nullptr;
    bool stopped_ = false;
    std::optional<TrayView> pending_;
    struct Balloon {
        std::string title, text;
        bool warning = false;
    };
    std::optional<Balloon> balloon_;

    // The loop thread's own.
    HWND window_ = nullptr;
    MenuHandle menu_;
    std::array<IconHandle, 3> icons_; // indexed by StatusIcon
    TrayView current_;
    UINT taskbarCreated_ = 0;
    std::function<void(TrayCommand)> command_;
};

// The process's one tray, which platformTray() also gives.
WindowsTray& windowsTray();

} // namespace velmaro
