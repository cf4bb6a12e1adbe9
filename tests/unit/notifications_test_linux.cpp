// The Linux notifications against a real dbus-daemon and a notification server written here:
// what a Notify call carries, the replacement of the notification shown, the click that opens
// the window (only the server's own signal, for our id and its default action), the notifier's
// rules on top, and the cases without a server or a bus.
#include <gtest/gtest.h>

#include <atomic>

#include "shell/notifications.h"
#include "shell/notifications_linux.h"
#include "tray_host/notification_server_linux.h"
#include "tray_watcher_linux.h"

namespace velmaro::test {
namespace {

class BusNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (systemProgram("dbus-daemon").empty())
            GTEST_SKIP() << "dbus-daemon is not installed";
    }
    std::atomic<int> opened = 0;
    std::function<void()> open = [this] { ++opened; };
};

TEST_F(BusNotifications, NotifyCarriesTheTextsAndReplacesTheNotificationShown) {
    TestBus bus;
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.ownsName()) << server.error();
    auto sink = newBusNotifications(bus.address(), open);
    sink->show({"Connexion VPN interrompue", "Votre connexion n'est plus protégée.", true});
    auto first = server.nextCall();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->appName, "VELMARO VPN");
    EXPECT_EQ(first->icon, "velmaro-vpn");
    EXPECT_EQ(first->summary, "Connexion VPN interrompue");
    EXPECT_EQ(first->body, "Votre connexion n'est plus protégée.");
    EXPECT_EQ(first->replaces, 0u);
    EXPECT_EQ(first->actions, (std::vector<std::string>{"default", "Ouvrir VELMARO VPN"}));
    EXPECT_EQ(first->hints, (std::map<std::string, std::string>{{"desktop-entry", "'velmaro-vpn'"},
                                                                {"urgency", "byte 0x01"}}));
    EXPECT_EQ(first->timeout, -1);

    // Once the server's id is back, the next one takes that notification's place.
    std::this_thread::sleep_for(100ms);
    sink->show({"Connexion VPN rétablie", "Protégé.", false});
    auto second = server.nextCall();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->replaces, first->id);
    EXPECT_EQ(second->sender, first->sender);

    // Closed by the user: the next one is a new notification.
    ASSERT_TRUE(server.closed(first->id));
    std::this_thread::sleep_for(100ms);
    sink->show({"Appareil supprimé", "x", true});
    auto third = server.nextCall();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->replaces, 0u);
    EXPECT_NE(third->id, first->id);
}

TEST_F(BusNotifications, OnlyTheServersClickOnOurNotificationOpensTheWindow) {
    TestBus bus;
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.ownsName()) << server.error();
    auto sink = newBusNotifications(bus.address(), open);
    sink->show({"Connexion VPN interrompue", "x", true});
    auto call = server.nextCall();
    ASSERT_TRUE(call);
    std::this_thread::sleep_for(100ms); // the reply with the id is back

    // Another client of the bus, straight to us and to everyone: neither is the server.
    ConnectionPtr other = connectToBus(bus.address());
    ASSERT_TRUE(other);
    for (const char* destination : {call->sender.c_str(), static_cast<const char*>(nullptr)})
        EXPECT_TRUE(g_dbus_connection_emit_signal(
            other.get(), destination, kNotificationsPath, kNotificationsName, "ActionInvoked",
            g_variant_new("(us)", call->id, kDefaultAction), nullptr));
    g_dbus_connection_flush_sync(other.get(), nullptr, nullptr);
    // The server's own, for another id and for another action.
    EXPECT_TRUE(server.invoke(call->id + 1));
    EXPECT_TRUE(server.invoke(call->id, "settings"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(opened, 0);

    EXPECT_TRUE(server.invoke(call->id));
    EXPECT_TRUE(eventually([&] { return opened == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(opened, 1);

    // A closed notification takes no click any more.
    EXPECT_TRUE(server.closed(call->id));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.invoke(call->id));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(opened, 1);
}

// The notifier on the bus: held back while the window has the focus, merged when close.
TEST_F(BusNotifications, TheNotifiersRulesDecideWhatReachesTheServer) {
    TestBus bus;
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.ownsName()) << server.error();
    std::shared_ptr<NotificationSink> sink = newBusNotifications(bus.address(), open);
    Notifier notifier(400ms);
    notifier.start([sink](const Notification& n) { sink->show(n); });

    notifier.windowFocus(true);
    notifier.event({.kind = AppEventKind::DeviceRemoved});
    notifier.windowFocus(false);
    notifier.event({.kind = AppEventKind::TunnelDropped});
    notifier.event({.kind = AppEventKind::TunnelBack});
    notifier.event({.kind = AppEventKind::TunnelDropped});
    auto dropped = server.nextCall();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->summary, "Connexion VPN interrompue");
    // Down, up and down again within the interval: nothing more.
    EXPECT_FALSE(server.nextCall(800ms));
    notifier.event({.kind = AppEventKind::TunnelBack});
    auto back = server.nextCall();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->summary, "Connexion VPN rétablie");
    EXPECT_EQ(server.callCount(), 2u);
}

TEST_F(BusNotifications, WithoutAServerOrABusNothingIsShownAndNothingWaits) {
    TestBus bus;
    TempDir dir;
    for (const std::string& address :
         {std::string(), bus.address(), "unix:path=" + dir.file("missing")}) {
        SCOPED_TRACE(address);
        const auto start = std::chrono::steady_clock::now();
        {
            auto sink = newBusNotifications(address, open);
            sink->show({"a", "b", false});
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // A server that comes later gets the next one.
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.ownsName()) << server.error();
    auto sink = newBusNotifications(bus.address(), open);
    sink->show({"a", "b", false});
    EXPECT_TRUE(server.nextCall());
}

} // namespace
} // namespace velmaro::test
