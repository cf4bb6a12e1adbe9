// A desktop notification server for the notification checks: it owns
// org.freedesktop.Notifications on a session bus, records every Notify call with its sender and
// gives each a new id (or the replaced one), and sends the server's signals as a desktop's
// would when the user clicks or closes a notification. Reports failures instead of asserting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/glib_holders_linux.h"
#include "shell/notifications_linux.h"

namespace velmaro::test {

using namespace std::chrono_literals;

struct NotifyCall {
    std::string sender, appName, icon, summary, body;
    std::uint32_t replaces = 0, id = 0;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints; // printed values
    std::int32_t timeout = 0;
};

class NotificationServer {
public:
    explicit NotificationServer(const std::string& address)
        : bus_(connectToBus(address, nullptr, &error_)) {
        if (!bus_)
            return;
        {
            ThreadDefaultContext onLoop(ctx_.get());
            exported_.emplace(bus_.get(), g_dbus_connection_register_object(
                                              bus_.get(), kNotificationsPath, info(), &kCalls, this,
                                              nullptr, nullptr));
        }
        loop_ = std::thread([this] { g_main_loop_run(mainLoop_.get()); });
        GError* raw = nullptr;
        VariantRef reply(g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", kNotificationsName, 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
        ErrorPtr held(raw);
        guint32 result = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &result);
        ownsName_ = result == 1;
        if (!ownsName_)
            error_ = raw ? raw->message : "the notification server's name is taken";
    }
    ~NotificationServer() {
        if (loop_.joinable()) {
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
        exported_.reset();
        if (bus_)
            g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    [[nodiscard]] bool ownsName() const { return ownsName_; }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] std::string uniqueName() const {
        return bus_ ? g_dbus_connection_get_unique_name(bus_.get()) : "";
    }

    // The next Notify call not yet taken.
    std::optional<NotifyCall> nextCall(std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, within, [this] { return taken_ < calls_.size(); }))
            return std::nullopt;
        return calls_[taken_++];
    }
    std::vector<NotifyCall> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::size_t callCount() {
        std::lock_guard lock(mu_);
        return calls_.size();
    }

    // The user clicked notification `id` (action "default") or another of its actions.
    bool invoke(std::uint32_t id, const std::string& action = kDefaultAction) {
        return emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
    }
    bool closed(std::uint32_t id) {
        return emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
    }

private:
    bool emit(const char* member, GVariant* params) {
        return g_dbus_connection_emit_signal(bus_.get(), nullptr, kNotificationsPath,
                                             kNotificationsName, member, params, nullptr) &&
               g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }

    static GDBusInterfaceInfo* info() {
        static const NodeInfoPtr node{g_dbus_node_info_new_for_xml(
            R"xml(<node><interface name="org.freedesktop.Notifications">
              <method name="Notify">
                <arg type="s" direction="in"/><arg type="u" direction="in"/>
                <arg type="s" direction="in"/><arg type="s" direction="in"/>
                <arg type="s" direction="in"/><arg type="as" direction="in"/>
                <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
                <arg type="u" direction="out"/>
              </method>
              <method name="CloseNotification"><arg type="u" direction="in"/></method>
              <method name="GetCapabilities"><arg type="as" direction="out"/></method>
              <method name="GetServerInformation">
                <arg type="s" direction="out"/><arg type="s" direction="out"/>
                <arg type="s" direction="out"/><arg type="s" direction="out"/>
              </method>
              <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
              <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
            </interface></node>)xml",
            nullptr)};
        return node->interfaces[0];
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                       gpointer self) {
        auto* s = static_cast<NotificationServer*>(self);
        const std::string_view m = method;
        if (m == "Notify") {
            NotifyCall c;
            c.sender = sender ? sender : "";
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &c.replaces, &icon, &summary, &body,
                          &actions, &hints, &c.timeout);
            c.appName = app;
            c.icon = icon;
            c.summary = summary;
            c.body = body;
            const gchar* a = nullptr;
            while (g_variant_iter_next(actions, "&s", &a))
                c.actions.emplace_back(a);
            g_variant_iter_free(actions);
            VariantRef heldHints(hints);
            GVariantIter it;
            g_variant_iter_init(&it, hints);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
                VariantRef heldValue(value);
                gchar* printed = g_variant_print(value, TRUE);
                c.hints[key] = printed;
                g_free(printed);
            }
            std::lock_guard lock(s->mu_);
            c.id = c.replaces ? c.replaces : ++s->lastId_;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", c.id));
            s->calls_.push_back(std::move(c));
            s->cv_.notify_all();
            return;
        }
        if (m == "GetCapabilities") {
            const gchar* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
            return;
        }
        if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "test", "velmaro", "1", "1.2"));
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static constexpr GDBusInterfaceVTable kCalls = {&onCall, nullptr, nullptr, {}};

    std::string error_;
    bool ownsName_ = false;
    ConnectionPtr bus_;
    MainContextPtr ctx_{g_main_context_new()};
    MainLoopPtr mainLoop_{g_main_loop_new(ctx_.get(), FALSE)};
    std::optional<ExportedObject> exported_;
    std::thread loop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<NotifyCall> calls_;
    std::size_t taken_ = 0;
    std::uint32_t lastId_ = 41;
};

} // namespace velmaro::test
