#include "shell/tray_windows.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "core/thread_start.h"
#include "core/wide_windows.h"
#include "shell/tray_view.h"
#include "sys/termination_request.h"

namespace velmaro {

static_assert(WindowsTray::entryId(TrayCommand::Open) == WindowsTray::kOpenId &&
              WindowsTray::entryId(TrayCommand::Connect) == WindowsTray::kConnectId &&
              WindowsTray::entryId(TrayCommand::ChangeAddress) == WindowsTray::kChangeAddressId &&
              WindowsTray::entryId(TrayCommand::Quit) == WindowsTray::kQuitId);

namespace {
constexpr wchar_t kWindowClass[] = L"VELMAROVPN_Tray";
// Posted by other threads; the loop thread does the work.
constexpr UINT kApplyMessage = WM_APP + 2;
constexpr UINT kStopMessage = WM_APP + 3;
constexpr UINT kBalloonMessage = WM_APP + 4;
// The colour format version that CreateIconFromResourceEx expects for icons.
constexpr DWORD kIconFormatVersion = 0x00030000;
// How long the end of the session waits for the quit action: about what the system gives a
// program before it offers to end it.
constexpr std::chrono::milliseconds kSessionEndBound{5000};

std::uint32_t readLe(std::span<const std::uint8_t> b, size_t at, size_t size) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= std::uint32_t(b[at + i]) << (8 * i);
    return v;
}

bool registerWindowClass(WNDPROC proc) {
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Cut to the field's size with its terminating zero.
template <size_t N> void copyTip(const std::string& text, wchar_t (&tip)[N]) {
    std::wstring w = widen(text);
    w.resize(std::min<size_t>(w.size(), N - 1));
    std::memcpy(tip, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
}
} // namespace

IconHandle iconFromIco(std::span<const std::uint8_t> ico) {
    // Header (6 bytes), then one 16-byte entry per image: width, height, ..., size, offset.
    constexpr size_t kHeader = 6, kEntry = 16;
    if (ico.size() < kHeader + kEntry || readLe(ico, 0, 2) != 0 || readLe(ico, 2, 2) != 1 ||
        readLe(ico, 4, 2) == 0)
        return {};
    const int width = ico[kHeader] ? ico[kHeader] : 256;
    const int height = ico[kHeader + 1] ? ico[kHeader + 1] : 256;
    const std::uint32_t size = readLe(ico, kHeader + 8, 4);
    const std::uint32_t offset = readLe(ico, kHeader + 12, 4);
    if (offset > ico.size() || size == 0 || size > ico.size() - offset)
        return {};
    // The API takes a non-const buffer but only reads it.
    auto* bits = const_cast<BYTE*>(ico.data() + offset);
    return IconHandle(::CreateIconFromResourceEx(bits, size, TRUE, kIconFormatVersion, width,
                                                 height, LR_DEFAULTCOLOR));
}

void WindowsTray::run(const TrayView& initial, std::function<void()> ready,
                      std::function<void(TrayCommand)> command) {
    {
        std::lock_guard l(mu_);
        if (stopped_)
            return;
    }
    command_ = std::move(command);
    current_ = initial;
    for (std::size_t i = 0; i < icons_.size(); ++i)
        icons_[i] = iconFromIco(statusIcons().ico(static_cast<StatusIcon>(i)));
    // Explorer announces its restart to every top-level window with this message; a
    // message-only window would not hear it, hence a plain window that is never shown. No
    // title: the window opener looks for the main window by its title.
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    HWND hwnd = registerWindowClass(windowProc)
                    ? ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                        nullptr, ::GetModuleHandleW(nullptr), this)
                    : nullptr;
    if (!hwnd) {
        // No window, no icon: nothing for `ready` to update, but the process still serves its
        // window until the quit action.
        std::unique_lock l(mu_);
        stopped_cv_.wait(l, [&] { return stopped_; });
        return;
    }
    window_ = hwnd;
    // An elevated process would otherwise not receive Explorer's announcement.
    (void)::ChangeWindowMessageFilterEx(hwnd, taskbarCreated_, MSGFLT_ALLOW, nullptr);

    menu_ = MenuHandle(::CreatePopupMenu());
    for (const TrayMenuEntry& e : trayMenuEntries(initial)) {
        if (e.separator)
            ::AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr);
        else
            ::AppendMenuW(menu_.get(), MF_STRING, entryId(*e.command), L"");
    }
    apply(initial);
    // Fails while Explorer is not running yet (a logon start): "TaskbarCreated" adds it then.
    (void)notify(NIM_ADD);
    {
        std::lock_guard l(mu_);
        hwnd_ = hwnd;
        menuForTests_ = menu_.get();
        if (pending_)
            ::PostMessageW(hwnd, kApplyMessage, 0, 0);
        if (balloon_)
            ::PostMessageW(hwnd, kBalloonMessage, 0, 0);
        if (stopped_)
            ::PostMessageW(hwnd, kStopMessage, 0, 0);
    }
    // Without a thread for it the icon keeps its first look; clicks still work.
    std::thread readyTask;
    try {
        readyTask = newThread(std::move(ready));
    } catch (const std::system_error&) {
    }
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (readyTask.joinable())
        readyTask.join();
    menu_.reset();
    icons_ = {};
}

void WindowsTray::show(const TrayView& view) {
    std::lock_guard l(mu_);
    pending_ = view;
    if (hwnd_)
        ::PostMessageW(hwnd_, kApplyMessage, 0, 0);
}

void WindowsTray::balloon(const std::string& title, const std::string& text, bool warning) {
    std::lock_guard l(mu_);
    balloon_ = Balloon{title, text, warning};
    if (hwnd_)
        ::PostMessageW(hwnd_, kBalloonMessage, 0, 0);
}

void WindowsTray::stop() {
    std::lock_guard l(mu_);
    stopped_ = true;
    if (hwnd_)
        ::PostMessageW(hwnd_, kStopMessage, 0, 0);
    stopped_cv_.notify_all();
}

HWND WindowsTray::window() const {
    std::lock_guard l(mu_);
    return hwnd_;
}

HMENU WindowsTray::menu() const {
    std::lock_guard l(mu_);
    return menuForTests_;
}

LRESULT CALLBACK WindowsTray::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self ? self->handle(hwnd, msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT WindowsTray::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kCallbackMessage) {
        // The legacy callback form: the mouse message in the low word of lParam.
        if (LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == NIN_BALLOONUSERCLICK)
            command_(TrayCommand::Open);
        else if (LOWORD(lp) == WM_RBUTTONUP)
            showMenu();
        return 0;
    }
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        (void)notify(NIM_ADD);
        return 0;
    }
    switch (msg) {
    case WM_COMMAND: {
        if (HIWORD(wp) != 0)
            return 0; // not from a menu
        for (const TrayMenuEntry& e : trayMenuEntries(current_))
            if (e.command && entryId(*e.command) == LOWORD(wp)) {
                command_(*e.command);
                break;
            }
        return 0;
    }
    case kApplyMessage: {
        std::optional<TrayView> view;
        {
            std::lock_guard l(mu_);
            view.swap(pending_);
        }
        if (view) {
            apply(*view);
            (void)notify(NIM_MODIFY);
        }
        return 0;
    }
    case kBalloonMessage:
        showBalloon();
        return 0;
    case kStopMessage:
        teardown();
        return 0;
    // The session may end: nothing to refuse. The quit action waits for WM_ENDSESSION, which
    // says whether it really ends (another program may still cancel it).
    case WM_QUERYENDSESSION:
        return TRUE;
    // The system may end the process as soon as this returns: the quit action runs first,
    // for as long as the system lets a program answer.
    case WM_ENDSESSION:
        if (wp)
            (void)runTerminationRequest(kSessionEndBound);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

bool WindowsTray::notify(DWORD action) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_;
    nid.uID = kIconId;
    if (action != NIM_DELETE) {
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = kCallbackMessage;
        nid.hIcon = icons_[static_cast<std::size_t>(current_.icon)].get();
        copyTip(current_.tooltip, nid.szTip);
    }
    return shellNotify(action, nid) != FALSE;
}

// Only the balloon's fields: the icon and its tooltip stay as they are. An icon that is not
// there (Explorer not running yet) shows no balloon; the notification is then lost.
void WindowsTray::showBalloon() {
    std::optional<Balloon> b;
    {
        std::lock_guard l(mu_);
        b.swap(balloon_);
    }
    if (!b)
        return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_;
    nid.uID = kIconId;
    nid.uFlags = NIF_INFO;
    copyTip(b->title, nid.szInfoTitle);
    copyTip(b->text, nid.szInfo);
    nid.dwInfoFlags = (b->warning ? NIIF_WARNING : NIIF_INFO) | NIIF_RESPECT_QUIET_TIME;
    (void)shellNotify(NIM_MODIFY, nid);
}

// The menu entries now; the icon and tooltip go with the next notify().
void WindowsTray::apply(const TrayView& view) {
    current_ = view;
    for (const TrayMenuEntry& e : trayMenuEntries(view)) {
        if (e.separator)
            continue;
        const UINT id = entryId(*e.command);
        std::wstring title = widen(e.label);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_STRING;
        item.dwTypeData = title.data();
        ::SetMenuItemInfoW(menu_.get(), id, FALSE, &item);
        ::EnableMenuItem(menu_.get(), id, e.enabled ? MF_ENABLED : MF_GRAYED);
    }
}

void WindowsTray::showMenu() {
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would stay open when the user clicks elsewhere.
    ::SetForegroundWindow(window_);
    ::TrackPopupMenuEx(menu_.get(), TPM_LEFTALIGN | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y,
                       window_, nullptr);
    // Lets the menu close properly when it is dismissed without a choice.
    ::PostMessageW(window_, WM_NULL, 0, 0);
}

void WindowsTray::teardown() {
    (void)notify(NIM_DELETE);
    {
        std::lock_guard l(mu_);
        hwnd_ = nullptr;
        menuForTests_ = nullptr;
    }
    HWND hwnd = std::exchange(window_, nullptr);
    ::DestroyWindow(hwnd); // WM_DESTROY ends the loop
}

WindowsTray& windowsTray() {
    static WindowsTray tray;
    return tray;
}

TrayBackend& platformTray() {
    return windowsTray();
}

} // namespace velmaro
