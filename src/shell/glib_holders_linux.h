// Owners for the GLib objects and registrations the tray keeps, so that every one is released
// on every path, and the message-bus connection they start from.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <gio/gio.h>

namespace velmaro {

template <auto Release> struct GReleaser {
    template <class T> void operator()(T* p) const { Release(p); }
};

using MainContextPtr = std::unique_ptr<GMainContext, GReleaser<g_main_context_unref>>;
using MainLoopPtr = std::unique_ptr<GMainLoop, GReleaser<g_main_loop_unref>>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GReleaser<g_object_unref>>;
using CancellablePtr = std::unique_ptr<GCancellable, GReleaser<g_object_unref>>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GReleaser<g_dbus_node_info_unref>>;
using ErrorPtr = std::unique_ptr<GError, GReleaser<g_error_free>>;

// A message-bus connection to the D-Bus address `address`, which `cancellable` (if any) can
// abandon; null on failure, with the reason in `error` (empty on success) when given.
inline ConnectionPtr connectToBus(const std::string& address, GCancellable* cancellable = nullptr,
                                  std::string* error = nullptr) {
    GError* raw = nullptr;
    ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &raw));
    ErrorPtr held(raw);
    if (error)
        *error = raw ? raw->message : "";
    return bus;
}

// Holds one full reference to a GVariant: it adopts a full reference it is given and takes over
// a floating one.
class VariantRef {
public:
    VariantRef() = default;
    explicit VariantRef(GVariant* v) : v_(v ? g_variant_take_ref(v) : nullptr) {}
    VariantRef(const VariantRef& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
    VariantRef(VariantRef&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    VariantRef& operator=(VariantRef o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    ~VariantRef() {
        if (v_)
            g_variant_unref(v_);
    }
    [[nodiscard]] GVariant* get() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

private:
    GVariant* v_ = nullptr;
};

// Makes a context the calling thread's default while it lives: sources and D-Bus callbacks set
// up meanwhile are dispatched there.
class ThreadDefaultContext {
public:
    explicit ThreadDefaultContext(GMainContext* c) : c_(c) {
        g_main_context_push_thread_default(c_);
    }
    ~ThreadDefaultContext() { g_main_context_pop_thread_default(c_); }
    ThreadDefaultContext(const ThreadDefaultContext&) = delete;
    ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

private:
    GMainContext* c_;
};

// A registration on a connection (an exported object, a signal subscription), ended when the
// owner goes.
template <auto Release> class BusRegistration {
public:
    BusRegistration(GDBusConnection* c, guint id) : c_(c), id_(id) {}
    ~BusRegistration() {
        if (id_)
            (void)Release(c_, id_);
    }
    BusRegistration(const BusRegistration&) = delete;
    BusRegistration& operator=(const BusRegistration&) = delete;
    [[nodiscard]] bool ok() const { return id_ != 0; }

private:
    GDBusConnection* c_;
    guint id_;
};
using ExportedObject = BusRegistration<g_dbus_connection_unregister_object>;
using SignalSubscription = BusRegistration<g_dbus_connection_signal_unsubscribe>;

// A g_bus_watch_name watch, ended when the owner goes.
class NameWatch {
public:
    explicit NameWatch(guint id) : id_(id) {}
    ~NameWatch() {
        if (id_)
            g_bus_unwatch_name(id_);
    }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

private:
    guint id_;
};

} // namespace velmaro
