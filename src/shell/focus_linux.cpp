// Bringing the window to the front on X11 through the window manager (EWMH): the managed
// top-level windows are in the root window's _NET_CLIENT_LIST, and _NET_ACTIVE_WINDOW asks the
// manager to restore, raise and focus one. A pure Wayland session has no such request for
// another program's window: there the answer is false and a browser is started instead.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/browser.h"
#include "shell/window.h"

namespace velmaro {

namespace {
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

template <class T> struct FreeReply {
    void operator()(T* r) const { std::free(r); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookie, nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The whole value of a property, as bytes; none when absent or of another type.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name,
                                    xcb_atom_t type) {
    if (name == XCB_ATOM_NONE)
        return std::nullopt;
    // Lengths count 32-bit units: 64 KiB covers any title and a long client list.
    auto cookie = xcb_get_property(c, 0, w, name, type, 0, 16384);
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->type == XCB_ATOM_NONE)
        return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(r.get()));
    return std::string(data, static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

struct Atoms {
    xcb_atom_t clientList, activeWindow, netWmName, utf8;
};

// The title the window manager shows: the EWMH UTF-8 name, else the ICCCM one.
std::optional<std::string> title(xcb_connection_t* c, const Atoms& a, xcb_window_t w) {
    if (auto t = property(c, w, a.netWmName, a.utf8))
        return t;
    return property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
}

std::optional<xcb_window_t> windowTitled(xcb_connection_t* c, const Atoms& a, xcb_window_t root,
                                         std::string_view wanted) {
    auto list = property(c, root, a.clientList, XCB_ATOM_WINDOW);
    if (!list)
        return std::nullopt; // no EWMH window manager
    const size_t n = list->size() / sizeof(xcb_window_t);
    for (size_t i = 0; i < n; ++i) {
        xcb_window_t w;
        std::memcpy(&w, list->data() + i * sizeof w, sizeof w);
        if (title(c, a, w) == wanted)
            return w;
    }
    return std::nullopt;
}

xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; it.rem > 0; --number, xcb_screen_next(&it))
        if (number == 0)
            return it.data;
    return nullptr;
}

// Source 2 (a pager or taskbar): the request comes from the user's click or second start,
// which window managers honour over their focus-stealing prevention.
void activate(xcb_connection_t* c, const Atoms& a, xcb_window_t root, xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = a.activeWindow;
    ev.data.data32[0] = 2;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    // A round trip, so that the request has reached the server before we disconnect.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}
} // namespace

bool focusWindow() {
    if (processEnv("DISPLAY").empty())
        return false;
    int screenNumber = 0;
    Connection c(xcb_connect(nullptr, &screenNumber));
    if (!c || xcb_connection_has_error(c.get()))
        return false;
    xcb_screen_t* screen = screenOf(c.get(), screenNumber);
    if (!screen)
        return false;
    Atoms a{atom(c.get(), "_NET_CLIENT_LIST"), atom(c.get(), "_NET_ACTIVE_WINDOW"),
            atom(c.get(), "_NET_WM_NAME"), atom(c.get(), "UTF8_STRING")};
    auto w = windowTitled(c.get(), a, screen->root, kWindowTitle);
    if (!w || a.activeWindow == XCB_ATOM_NONE)
        return false;
    activate(c.get(), a, screen->root, *w);
    return true;
}

} // namespace velmaro
