// A private session bus and a small notification host for the tray tests: the host owns the
// watcher's name, records the items that register and the signals they send, and reads and
// calls them as a desktop's panel would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "shell/glib_holders_linux.h"
#include "shell/tray_linux.h"
#include "sys/process.h"
#include "test_util.h"

namespace velmaro::test {

using namespace std::chrono_literals;

// dbus-daemon on a socket path (not an abstract name, so a lab namespace reaches it too), with
// no service activation: nothing else starts on it.
class TestBus {
public:
    TestBus() {
        const std::string config = dir_.file("bus.conf");
        const std::string socket = dir_.file("bus");
        // The daemon insists on a <listen> element; the --address below is the one it uses.
        EXPECT_TRUE(writeFile(config,
                              "<busconfig><type>session</type><listen>unix:path=" + socket +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                  "<allow own=\"*\"/></policy>"
                                  "</busconfig>\n",
                              0600));
        ProcessOptions opts;
        opts.output = Output::Discard;
        opts.endWithParent = true;
        auto p = startProgram(
            systemProgram("dbus-daemon"),
            {"--nofork", "--config-file=" + config, "--address=unix:path=" + socket}, opts);
        EXPECT_TRUE(p) << (p ? "" : p.error().text);
        if (p)
            daemon_.emplace(std::move(*p));
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(std::filesystem::exists(socket)) << "dbus-daemon did not start";
        address_ = "unix:path=" + socket;
    }
    ~TestBus() {
        if (daemon_)
            daemon_->kill();
    }
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] std::string dir() const { return dir_.str(); }

private:
    TempDir dir_;
    std::optional<Process> daemon_;
    std::string address_;
};

inline ConnectionPtr connectTo(const std::string& address) {
    GError* raw = nullptr;
    ConnectionPtr c(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    ErrorPtr error(raw);
    EXPECT_TRUE(c) << (raw ? raw->message : "");
    return c;
}

// A signal as the host received it.
struct SeenSignal {
    std::string sender, path, member;
    VariantRef params;
};

class TestWatcher {
public:
    explicit TestWatcher(const std::string& address) : bus_(connectTo(address)) {
        if (!bus_)
            return;
        {
            ThreadDefaultContext onLoop(ctx_.get());
            exported_.emplace(bus_.get(), g_dbus_connection_register_object(
                                              bus_.get(), "/StatusNotifierWatcher", watcherInfo(),
                                              &kCalls, this, nullptr, nullptr));
            signals_.emplace(bus_.get(),
                             g_dbus_connection_signal_subscribe(
                                 bus_.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, this, nullptr));
        }
        loop_ = std::thread([this] { g_main_loop_run(mainLoop_.get()); });
        // Primary owner or nothing: a test with two hosts at once is a broken test.
        VariantRef reply =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", kTrayWatcherName, 4u));
        guint32 result = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &result);
        EXPECT_EQ(result, 1u) << "the watcher's name is taken";
    }
    ~TestWatcher() {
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
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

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
        auto* w = static_cast<TestWatcher*>(self);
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
        auto* w = static_cast<TestWatcher*>(self);
        std::lock_guard lock(w->mu_);
        w->seen_.push_back({sender ? sender : "", path, member, VariantRef(g_variant_ref(params))});
        w->cv_.notify_all();
    }
    static constexpr GDBusInterfaceVTable kCalls = {&onCall, &onProperty, nullptr, {}};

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

} // namespace velmaro::test
