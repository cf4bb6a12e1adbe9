#include "shell/notifications_linux.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/glib_holders_linux.h"
#include "store/secret_service_linux.h"

namespace velmaro {

namespace {
constexpr int kNotifyTimeoutMs = 5000;

// The notification on screen: its id is only meaningful to the server that gave it.
struct Shown {
    std::string server; // unique bus name of the server that answered
    guint32 id = 0;
};

class BusNotifications final : public NotificationSink {
public:
    BusNotifications(std::string address, std::function<void()> open)
        : address_(std::move(address)), open_(std::move(open)) {
        loop_ = std::thread([this] { run(); });
    }
    ~BusNotifications() override {
        g_cancellable_cancel(connecting_.get());
        post(&quitLoop, this);
        loop_.join();
    }
    BusNotifications(const BusNotifications&) = delete;
    BusNotifications& operator=(const BusNotifications&) = delete;

    void show(const Notification& n) override {
        {
            std::lock_guard lock(mu_);
            queued_.push_back(n);
        }
        post(&sendQueued, this);
    }

private:
    void run() {
        ThreadDefaultContext onLoop(ctx_.get());
        if (!address_.empty())
            bus_ = connectToBus(address_, connecting_.get());
        std::optional<SignalSubscription> actions, closed;
        std::optional<NameWatch> watch;
        if (bus_) {
            // From any sender: onSignal takes only those of the server that gave the id, by
            // its unique name. A match on the well-known name alone would not do: a signal sent
            // straight to us by another client passes the bus's match rules, and GLib releases
            // before 2.80.1 let it through such a subscription.
            actions.emplace(bus_.get(), g_dbus_connection_signal_subscribe(
                                            bus_.get(), nullptr, kNotificationsName,
                                            "ActionInvoked", kNotificationsPath, nullptr,
                                            G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, this, nullptr));
            closed.emplace(bus_.get(), g_dbus_connection_signal_subscribe(
                                           bus_.get(), nullptr, kNotificationsName,
                                           "NotificationClosed", kNotificationsPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, this, nullptr));
            // A server that leaves takes its ids with it.
            watch.emplace(g_bus_watch_name_on_connection(
                bus_.get(), kNotificationsName, G_BUS_NAME_WATCHER_FLAGS_NONE, &onServerAppeared,
                &onServerVanished, this, nullptr));
        }
        {
            std::lock_guard lock(mu_);
            running_ = true;
        }
        post(&sendQueued, this);
        g_main_loop_run(mainLoop_.get());
        watch.reset();
        actions.reset();
        closed.reset();
        g_cancellable_cancel(calls_.get());
        while (pendingCalls_ > 0)
            g_main_context_iteration(ctx_.get(), TRUE);
        if (bus_)
            g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    }

    void post(GSourceFunc fn, gpointer data) {
        std::unique_ptr<GSource, GReleaser<g_source_unref>> source(g_idle_source_new());
        g_source_set_callback(source.get(), fn, data, nullptr);
        g_source_attach(source.get(), ctx_.get());
    }

    static gboolean quitLoop(gpointer self) {
        g_main_loop_quit(static_cast<BusNotifications*>(self)->mainLoop_.get());
        return G_SOURCE_REMOVE;
    }

    static gboolean sendQueued(gpointer self) {
        auto* s = static_cast<BusNotifications*>(self);
        std::vector<Notification> queued;
        {
            std::lock_guard lock(s->mu_);
            if (!s->running_)
                return G_SOURCE_REMOVE;
            queued.swap(s->queued_);
        }
        for (const Notification& n : queued)
            s->send(n);
        return G_SOURCE_REMOVE;
    }

    void send(const Notification& n) {
        if (!bus_)
            return;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", kDefaultAction);
        g_variant_builder_add(&actions, "s", "Ouvrir VELMARO VPN");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velmaro-vpn"));
        // Normal urgency: a critical notification would stay until dismissed.
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        std::unique_ptr<GDBusMessage, GReleaser<g_object_unref>> call(
            g_dbus_message_new_method_call(kNotificationsName, kNotificationsPath,
                                           kNotificationsName, "Notify"));
        // Replaces our notification on screen instead of stacking a second one.
        const guint32 replaces = shown_ ? shown_->id : 0;
        g_dbus_message_set_body(call.get(), g_variant_new("(susssasa{sv}i)", "VELMARO VPN",
                                                          replaces, "velmaro-vpn", n.title.c_str(),
                                                          n.body.c_str(), &actions, &hints, -1));
        ++pendingCalls_;
        g_dbus_connection_send_message_with_reply(bus_.get(), call.get(),
                                                  G_DBUS_SEND_MESSAGE_FLAGS_NONE, kNotifyTimeoutMs,
                                                  nullptr, calls_.get(), &onNotified, this);
    }

    // The id comes with the unique name of the server that gave it.
    static void onNotified(GObject* bus, GAsyncResult* result, gpointer self) {
        auto* s = static_cast<BusNotifications*>(self);
        --s->pendingCalls_;
        GError* raw = nullptr;
        std::unique_ptr<GDBusMessage, GReleaser<g_object_unref>> reply(
            g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(bus), result, &raw));
        ErrorPtr error(raw);
        if (!reply ||
            g_dbus_message_get_message_type(reply.get()) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN)
            return;
        GVariant* body = g_dbus_message_get_body(reply.get());
        const char* sender = g_dbus_message_get_sender(reply.get());
        if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
            return;
        guint32 id = 0;
        g_variant_get(body, "(u)", &id);
        s->shown_ = Shown{sender, id};
    }

    static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar* member, GVariant* params, gpointer self) {
        auto* s = static_cast<BusNotifications*>(self);
        if (!s->shown_ || !sender || s->shown_->server != sender)
            return;
        const std::string_view name = member;
        if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(params, "(u&s)", &id, &action);
            if (id == s->shown_->id && std::string_view(action) == kDefaultAction && s->open_)
                s->open_();
        } else if (name == "NotificationClosed" &&
                   g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(params, "(uu)", &id, &reason);
            if (id == s->shown_->id)
                s->shown_.reset();
        }
    }

    static void onServerAppeared(GDBusConnection*, const gchar*, const gchar* owner,
                                 gpointer self) {
        auto* s = static_cast<BusNotifications*>(self);
        if (s->shown_ && s->shown_->server != owner)
            s->shown_.reset();
    }
    static void onServerVanished(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<BusNotifications*>(self)->shown_.reset();
    }

    const std::string address_;
    const std::function<void()> open_;
    MainContextPtr ctx_{g_main_context_new()};
    MainLoopPtr mainLoop_{g_main_loop_new(ctx_.get(), FALSE)};
    CancellablePtr connecting_{g_cancellable_new()};
    CancellablePtr calls_{g_cancellable_new()};
    std::mutex mu_;
    std::vector<Notification> queued_; // guarded by mu_
    bool running_ = false;             // guarded by mu_
    // The loop thread's own.
    ConnectionPtr bus_;
    std::optional<Shown> shown_;
    int pendingCalls_ = 0;
    std::thread loop_;
};
} // namespace

std::unique_ptr<NotificationSink> newBusNotifications(std::string busAddress,
                                                      std::function<void()> open) {
    return std::make_unique<BusNotifications>(std::move(busAddress), std::move(open));
}

std::unique_ptr<NotificationSink> platformNotificationSink(std::function<void()> open) {
    return newBusNotifications(sessionBusNamed() ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "",
                               std::move(open));
}

} // namespace velmaro
