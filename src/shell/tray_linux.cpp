#include "shell/tray_linux.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "core/thread_start.h"
#include "shell/glib_holders_linux.h"
#include "shell/status_icon.h"
#include "shell/tray_menu_linux.h"
#include "store/secret_service_linux.h"

namespace velmaro {

namespace {
constexpr int kRegisterTimeoutMs = 5000;
// The host scales the nearest size; the common panel sizes look sharp.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// Written from the interface's published description: what hosts read, call and listen to.
constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* itemInterfaceInfo() {
    static const NodeInfoPtr node{g_dbus_node_info_new_for_xml(kItemIntrospection, nullptr)};
    return g_dbus_node_info_lookup_interface(node.get(), kTrayItemInterface);
}

// Each size as (width, height, ARGB32 bytes in network order, straight alpha).
GVariant* iconPixmaps(StatusIcon icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kPixmapSizes) {
        const RgbaImage image = renderIcon(size, iconColour(icon), iconHasCheck(icon));
        std::vector<std::uint8_t> argb;
        argb.reserve(image.pixels.size());
        for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
            const Rgba p = straightAlpha(
                {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]});
            argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
        }
        g_variant_builder_add(
            &b, "(ii@ay)", size, size,
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&b);
}

// A property read's answer: the value, or the error for a name we do not have.
GVariant* knownProperty(GVariant* value, const gchar* name, GError** error) {
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

GVariant* noPixmaps() {
    return g_variant_new("a(iiay)", nullptr);
}

// The item and its menu on one bus connection, for as long as the loop runs. Lives on the loop
// thread, which alone touches it.
class ItemSession {
public:
    ItemSession(ConnectionPtr bus, const TrayView& view, std::function<void(TrayCommand)> command)
        : bus_(std::move(bus)), view_(view), pixmaps_(iconPixmaps(view.icon)), menu_(view),
          command_(std::move(command)) {
        item_.emplace(bus_.get(), g_dbus_connection_register_object(
                                      bus_.get(), kTrayItemPath, itemInterfaceInfo(), &kItemCalls,
                                      this, nullptr, nullptr));
        menuObject_.emplace(bus_.get(), g_dbus_connection_register_object(
                                            bus_.get(), kTrayMenuPath, TrayMenu::interfaceInfo(),
                                            &kMenuCalls, this, nullptr, nullptr));
        // Called at once when a watcher is there, and again each time one takes the name.
        watch_.emplace(g_bus_watch_name_on_connection(bus_.get(), kTrayWatcherName,
                                                      G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      &onWatcherAppeared, nullptr, this, nullptr));
    }
    ItemSession(const ItemSession&) = delete;
    ItemSession& operator=(const ItemSession&) = delete;

    ~ItemSession() {
        watch_.reset();
        item_.reset();
        menuObject_.reset();
        // A registration still under way calls back with `this`: wait for it to give up.
        g_cancellable_cancel(cancel_.get());
        while (pendingCalls_ > 0)
            g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
        // Replies already given (the quit click's) go out first; leaving the bus is what makes
        // the host drop the icon.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }

    [[nodiscard]] bool exported() const { return item_->ok() && menuObject_->ok(); }

    void show(const TrayView& view) {
        if (view.icon != view_.icon) {
            pixmaps_ = VariantRef(iconPixmaps(view.icon));
            emit("NewIcon");
        }
        const bool retitled = view.tooltip != view_.tooltip;
        view_ = view;
        if (retitled) {
            emit("NewTitle");
            emit("NewToolTip");
        }
        menu_.update(view, bus_.get());
    }

private:
    void emit(const char* signal) {
        g_dbus_connection_emit_signal(bus_.get(), nullptr, kTrayItemPath, kTrayItemInterface,
                                      signal, nullptr, nullptr);
    }

    GVariant* property(const std::string& name) const {
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string("velmaro-vpn");
        // Hosts that show no tooltip show the title: it carries the state too.
        if (name == "Title")
            return g_variant_new_string(view_.tooltip.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return g_variant_ref(pixmaps_.get());
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return noPixmaps();
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), view_.tooltip.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(kTrayMenuPath);
        return nullptr;
    }

    // Reply first: the command may keep the loop busy (the quit action disconnects first).
    void itemCall(const std::string& method, GDBusMethodInvocation* invocation) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (method == "Activate")
            command_(TrayCommand::Open);
        // The host draws the menu from our Menu object; scrolling and the middle click do
        // nothing here, as on the other edition.
    }

    void registerWith(const char* watcher) {
        ++pendingCalls_;
        g_dbus_connection_call(
            bus_.get(), watcher, kTrayWatcherPath, kTrayWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", g_dbus_connection_get_unique_name(bus_.get())), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, cancel_.get(), &onRegistered, this);
    }

    static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                           gpointer self) {
        static_cast<ItemSession*>(self)->itemCall(method, invocation);
    }
    static GVariant* onItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
        return knownProperty(static_cast<ItemSession*>(self)->property(name), name, error);
    }
    static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self) {
        auto* s = static_cast<ItemSession*>(self);
        if (auto command = s->menu_.call(method, params, invocation))
            s->command_(*command);
    }
    static GVariant* onMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
        return knownProperty(static_cast<ItemSession*>(self)->menu_.property(name), name, error);
    }
    static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer self) {
        static_cast<ItemSession*>(self)->registerWith(owner);
    }
    // A refusal or a watcher gone meanwhile leaves us unregistered until the next watcher.
    static void onRegistered(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        VariantRef reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
        ErrorPtr error(raw);
        --static_cast<ItemSession*>(self)->pendingCalls_;
    }

    static constexpr GDBusInterfaceVTable kItemCalls = {&onItemCall, &onItemProperty, nullptr, {}};
    static constexpr GDBusInterfaceVTable kMenuCalls = {&onMenuCall, &onMenuProperty, nullptr, {}};

    ConnectionPtr bus_;
    CancellablePtr cancel_{g_cancellable_new()};
    TrayView view_;
    VariantRef pixmaps_;
    TrayMenu menu_;
    std::function<void(TrayCommand)> command_;
    int pendingCalls_ = 0;
    std::optional<ExportedObject> item_, menuObject_;
    std::optional<NameWatch> watch_;
};

class StatusNotifierTray final : public TrayBackend {
public:
    explicit StatusNotifierTray(std::string address) : address_(std::move(address)) {}

    void run(const TrayView& initial, std::function<void()> ready,
             std::function<void(TrayCommand)> command) override {
        {
            std::lock_guard lock(mu_);
            if (stopped_)
                return;
        }
        // The bus connection's calls and the posted changes are all dispatched on this thread.
        ThreadDefaultContext onLoop(ctx_.get());
        std::optional<ItemSession> session;
        if (ConnectionPtr bus = connect()) {
            session.emplace(std::move(bus), initial, std::move(command));
            if (session->exported()) {
                session_ = &*session;
                // Without a thread for it the icon keeps its first look; clicks still work.
                (void)startDetachedThread(std::move(ready));
            } else {
                session.reset();
            }
        }
        g_main_loop_run(loop_.get());
        session_ = nullptr;
        session.reset();
    }

    void show(const TrayView& view) override {
        std::lock_guard lock(mu_);
        if (stopped_)
            return;
        const bool queued = pending_.has_value();
        pending_ = view;
        if (!queued)
            post(&applyPending);
    }

    void stop() override {
        std::lock_guard lock(mu_);
        stopped_ = true;
        // Ends a connection attempt to a bus that does not answer.
        g_cancellable_cancel(connecting_.get());
        // Queued rather than called: a loop that has not started yet still ends at once.
        post(&quitLoop);
    }

private:
    ConnectionPtr connect() {
        return address_.empty() ? nullptr : connectToBus(address_, connecting_.get());
    }

    // Idle sources, never g_main_context_invoke, which would run the function on the calling
    // thread whenever the loop is not running.
    void post(GSourceFunc fn) {
        std::unique_ptr<GSource, GReleaser<g_source_unref>> source(g_idle_source_new());
        g_source_set_callback(source.get(), fn, this, nullptr);
        g_source_attach(source.get(), ctx_.get());
    }

    static gboolean applyPending(gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        std::optional<TrayView> view;
        {
            std::lock_guard lock(tray->mu_);
            view.swap(tray->pending_);
        }
        if (view && tray->session_)
            tray->session_->show(*view);
        return G_SOURCE_REMOVE;
    }

    static gboolean quitLoop(gpointer self) {
        g_main_loop_quit(static_cast<StatusNotifierTray*>(self)->loop_.get());
        return G_SOURCE_REMOVE;
    }

    const std::string address_;
    MainContextPtr ctx_{g_main_context_new()};
    MainLoopPtr loop_{g_main_loop_new(ctx_.get(), FALSE)};
    CancellablePtr connecting_{g_cancellable_new()};
    std::mutex mu_;
    bool stopped_ = false;
    std::optional<TrayView> pending_;
    ItemSession* session_ = nullptr; // loop thread only
};
} // namespace

std::unique_ptr<TrayBackend> newStatusNotifierTray(std::string busAddress) {
    return std::make_unique<StatusNotifierTray>(std::move(busAddress));
}

TrayBackend& platformTray() {
    // Never destroyed: the refresh task may still call show() while the process exits.
    static TrayBackend& tray =
        *newStatusNotifierTray(sessionBusNamed() ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "")
             .release();
    return tray;
}

} // namespace velmaro
