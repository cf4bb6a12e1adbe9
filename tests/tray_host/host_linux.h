// A small notification host for the tray's checks: it owns the StatusNotifierWatcher's name on
// a session bus, records the items that register and the signals they send, and reads and
// calls them as a desktop's panel would. Used by the unit tests and by the desktop lab's host
// program, so it reports failures instead of asserting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/glib_holders_linux.h"
#include "shell/status_icon.h"
#include "shell/tray_linux.h"
#include "shell/tray_menu_linux.h"

namespace velmaro::test {

using namespace std::chrono_literals;

// A signal as the host received it.
struct SeenSignal {
    std::string sender, path, member;
    VariantRef params;
};

class TrayHost {
public:
    explicit TrayHost(const std::string& address) : bus_(connectToBus(address, nullptr, &error_)) {
        if (!bus_)
            return;
        {
            ThreadDefaultContext onLoop(ctx_.get());
            exported_.emplace(bus_.get(), g_dbus_connection_register_object(
                                              bus_.get(), kTrayWatcherPath, watcherInfo(), &kCalls,
                                              this, nullptr, nullptr));
            signals_.emplace(bus_.get(),
                             g_dbus_connection_signal_subscribe(
                                 bus_.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, this, nullptr));
        }
        loop_ = std::thread([this] { g_main_loop_run(mainLoop_.get()); });
        // Primary owner or nothing (flag 4: do not queue): two hosts at once is a broken set-up.
        VariantRef reply =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", kTrayWatcherName, 4u), &error_);
        guint32 result = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &result);
        ownsName_ = result == 1;
        if (reply && !ownsName_)
            error_ = "the watcher's name is taken";
    }
    ~TrayHost() {
        if (loop_.joinable()) {
            // Queued, so that a loop not yet started still ends.
            std::unique_ptr<GSource, GReleaser<g_source_unref>> quit(g_idle_source_new());
            g_source_set_callback(
                quit.get(),
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                mainLoop_.get(), nullptr);
            g_source_attach(quit.get(), ctx_.get());
            loop_.join();
        }
        signals_.reset();
        exported_.reset();
        if (bus_)
            g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Connected and the watcher's name is ours; otherwise error() says why not.
    [[nodiscard]] bool ownsName() const { return ownsName_; }
    [[nodiscard]] const std::string& error() const { return error_; }

    // The next service that registers, in the order they came.
    std::optional<std::string> nextRegistration(std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, within, [this] { return !registered_.empty(); }))
            return std::nullopt;
        std::string s = registered_.front();
        registered_.erase(registered_.begin());
        return s;
    }

    // Waits for a signal matching `member` and takes every signal up to it off the record; the
    // members of those before it go to `skipped`.
    std::optional<SeenSignal> nextSignal(const std::string& member,
                                         std::vector<std::string>* skipped = nullptr,
                                         std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mu_);
        std::optional<SeenSignal> found;
        cv_.wait_for(lock, within, [&] {
            for (std::size_t i = 0; i < seen_.size(); ++i)
                if (seen_[i].member == member) {
                    found = seen_[i];
                    for (std::size_t j = 0; skipped && j < i; ++j)
                        skipped->push_back(seen_[j].member);
                    seen_.erase(seen_.begin(), seen_.begin() + static_cast<long>(i) + 1);
                    return true;
                }
            return false;
        });
        return found;
    }
    // The members of the signals received and not yet taken.
    std::vector<std::string> pendingSignals() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& s : seen_)
            out.push_back(s.member);
        return out;
    }

    // A method call as a host makes it; a null result on error, whose message goes to `error`.
    VariantRef call(const std::string& dest, const char* path, const char* iface,
                    const char* method, GVariant* params, std::string* error = nullptr) {
        GError* raw = nullptr;
        VariantRef reply(g_dbus_connection_call_sync(bus_.get(), dest.c_str(), path, iface, method,
                                                     params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                     nullptr, &raw));
        ErrorPtr held(raw);
        if (error)
            *error = raw ? raw->message : "";
        return reply;
    }
    VariantRef property(const std::string& dest, const char* path, const char* iface,
                        const char* name) {
        VariantRef reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", iface, name));
        if (!reply)
            return {};
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        return VariantRef(boxed);
    }
    bool hasOwner(const std::string& name) {
        VariantRef reply =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean has = FALSE;
        if (reply)
            g_variant_get(reply.get(), "(b)", &has);
        return has;
    }

private:
    static GDBusInterfaceInfo* watcherInfo() {
        static const NodeInfoPtr node{g_dbus_node_info_new_for_xml(
            R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
              <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
              <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
              <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
              <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
              <property name="ProtocolVersion" type="i" access="read"/>
              <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
            </interface></node>)xml",
            nullptr)};
        return node->interfaces[0];
    }
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                       gpointer self) {
        auto* w = static_cast<TrayHost*>(self);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lock(w->mu_);
            w->registered_.emplace_back(service);
            w->cv_.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer) {
        const std::string_view p = name;
        if (p == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (p == "ProtocolVersion")
            return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }
    static void onSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                         const gchar* member, GVariant* params, gpointer self) {
        // The bus's own news (names coming and going) is not the item's.
        if (sender && std::string_view(sender) == "org.freedesktop.DBus")
            return;
        auto* w = static_cast<TrayHost*>(self);
        std::lock_guard lock(w->mu_);
        w->seen_.push_back({sender ? sender : "", path, member, VariantRef(g_variant_ref(params))});
        w->cv_.notify_all();
    }
    static constexpr GDBusInterfaceVTable kCalls = {&onCall, &onProperty, nullptr, {}};

    std::string error_;
    bool ownsName_ = false;
    ConnectionPtr bus_;
    MainContextPtr ctx_{g_main_context_new()};
    MainLoopPtr mainLoop_{g_main_loop_new(ctx_.get(), FALSE)};
    std::optional<ExportedObject> exported_;
    std::optional<SignalSubscription> signals_;
    std::thread loop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> registered_;
    std::vector<SeenSignal> seen_;
};

// What a host reads from an item's properties and its menu.

struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb; // alpha first, straight colour, row by row
};

// The pixmap bytes a host must find for `icon` at `size`: the renderer's pixels with straight
// alpha, each as alpha, red, green, blue.
inline std::vector<std::uint8_t> renderedArgb(int size, StatusIcon icon) {
    const RgbaImage image = renderIcon(size, iconColour(icon), iconHasCheck(icon));
    std::vector<std::uint8_t> argb;
    argb.reserve(image.pixels.size());
    for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col) {
            const Rgba s = straightAlpha(image.at(col, row));
            argb.insert(argb.end(), {s[3], s[0], s[1], s[2]});
        }
    return argb;
}

inline std::vector<Pixmap> decodePixmaps(GVariant* list) {
    std::vector<Pixmap> out;
    for (gsize i = 0, n = g_variant_n_children(list); i < n; ++i) {
        Pixmap p;
        GVariant* bytes = nullptr;
        g_variant_get_child(list, i, "(ii@ay)", &p.width, &p.height, &bytes);
        VariantRef held(bytes);
        gsize len = 0;
        const auto* data =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &len, 1));
        p.argb.assign(data, data + len);
        out.push_back(std::move(p));
    }
    return out;
}

inline std::string stringOf(const VariantRef& v) {
    return v ? g_variant_get_string(v.get(), nullptr) : "(none)";
}

// The title of a ToolTip property (icon name, icon pixmaps, title, text).
inline std::string toolTipText(const VariantRef& v) {
    if (!v)
        return "(none)";
    const gchar *icon = nullptr, *title = nullptr, *text = nullptr;
    g_variant_get(v.get(), "(&s@a(iiay)&s&s)", &icon, nullptr, &title, &text);
    return title;
}

// One menu node with the properties a host draws from; absent ones take their defaults.
struct MenuNode {
    int id = -1;
    std::string type = "standard", label, childrenDisplay;
    bool enabled = true;
    std::vector<MenuNode> children;
};

inline MenuNode decodeNode(GVariant* node) {
    MenuNode m;
    GVariant *props = nullptr, *children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &m.id, &props, &children);
    VariantRef heldProps(props), heldChildren(children);
    const gchar* s = nullptr;
    if (g_variant_lookup(props, "type", "&s", &s))
        m.type = s;
    if (g_variant_lookup(props, "label", "&s", &s))
        m.label = s;
    if (g_variant_lookup(props, "children-display", "&s", &s))
        m.childrenDisplay = s;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled))
        m.enabled = enabled;
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
        VariantRef boxed(g_variant_get_child_value(children, i));
        VariantRef child(g_variant_get_variant(boxed.get()));
        m.children.push_back(decodeNode(child.get()));
    }
    return m;
}

struct Layout {
    guint32 revision = 0;
    MenuNode root;
};

inline std::optional<Layout> getLayout(TrayHost& host, const std::string& item, int parent = 0,
                                       std::string* error = nullptr, int depth = -1) {
    VariantRef reply =
        host.call(item, kTrayMenuPath, kTrayMenuInterface, "GetLayout",
                  g_variant_new("(ii@as)", parent, depth, g_variant_new_strv(nullptr, 0)), error);
    if (!reply)
        return std::nullopt;
    Layout l;
    GVariant* node = nullptr;
    g_variant_get(reply.get(), "(u@(ia{sv}av))", &l.revision, &node);
    VariantRef held(node);
    l.root = decodeNode(node);
    return l;
}

} // namespace velmaro::test
