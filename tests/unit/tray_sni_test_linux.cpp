// The Linux tray through its backend interface, against a real dbus-daemon and a host written
// here: registration, properties, icon pixels, menu layout and its updates, clicks, a host that
// restarts, and the cases without a host or a bus.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/status_icon.h"
#include "shell/tray_linux.h"
#include "shell/tray_menu_linux.h"
#include "tray_watcher_linux.h"

namespace velmaro::test {
namespace {

// The backend's run() on a thread of its own, with what its callbacks reported.
class TrayRun {
public:
    struct Seen {
        std::mutex mu;
        std::condition_variable cv;
        bool ready = false;
        std::thread::id readyThread;
        std::vector<TrayCommand> commands;
        std::vector<std::thread::id> commandThreads;
    };

    explicit TrayRun(std::string address, TrayView initial = {}, bool stopOnQuit = false)
        : tray_(newStatusNotifierTray(std::move(address))) {
        TrayBackend* tray = tray_.get();
        loop_ = std::thread([this, tray, initial, stopOnQuit, seen = seen_] {
            tray->run(
                initial,
                [seen] {
                    std::lock_guard lock(seen->mu);
                    seen->ready = true;
                    seen->readyThread = std::this_thread::get_id();
                    seen->cv.notify_all();
                },
                [seen, tray, stopOnQuit](TrayCommand c) {
                    {
                        std::lock_guard lock(seen->mu);
                        seen->commands.push_back(c);
                        seen->commandThreads.push_back(std::this_thread::get_id());
                        seen->cv.notify_all();
                    }
                    if (stopOnQuit && c == TrayCommand::Quit)
                        tray->stop();
                });
            returned_ = true;
        });
    }
    ~TrayRun() {
        tray_->stop();
        loop_.join();
    }
    TrayRun(const TrayRun&) = delete;
    TrayRun& operator=(const TrayRun&) = delete;

    TrayBackend& tray() { return *tray_; }
    [[nodiscard]] std::thread::id loopThread() const { return loop_.get_id(); }
    [[nodiscard]] bool returned() const { return returned_; }

    bool waitReady() {
        std::unique_lock lock(seen_->mu);
        return seen_->cv.wait_for(lock, 5s, [this] { return seen_->ready; });
    }
    std::vector<TrayCommand> waitCommands(std::size_t n) {
        std::unique_lock lock(seen_->mu);
        seen_->cv.wait_for(lock, 5s, [&] { return seen_->commands.size() >= n; });
        return seen_->commands;
    }
    std::shared_ptr<Seen> seen() { return seen_; }
    bool returnsWithin(std::chrono::milliseconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             !returned_ && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(5ms);
        return returned_;
    }

private:
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::unique_ptr<TrayBackend> tray_;
    std::atomic<bool> returned_ = false;
    std::thread loop_;
};

// A pixel of a decoded pixmap as (alpha, red, green, blue).
Rgba argbAt(const Pixmap& p, int column, int row) {
    const std::size_t at = (static_cast<std::size_t>(row) * p.width + column) * 4;
    return {p.argb[at], p.argb[at + 1], p.argb[at + 2], p.argb[at + 3]};
}

// What the host must find for an icon of a given size: the renderer's pixels, straight alpha.
void expectRendered(const Pixmap& p, StatusIcon icon) {
    ASSERT_EQ(p.width, p.height);
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    const Pixmap want{p.width, p.height, renderedArgb(p.width, icon)};
    for (int row = 0; row < p.width; ++row)
        for (int col = 0; col < p.width; ++col)
            ASSERT_EQ(argbAt(p, col, row), argbAt(want, col, row))
                << p.width << " px at " << col << "," << row;
}

// The entries a view must give: (id, type, label, enabled).
void expectEntries(const MenuNode& root, const TrayView& view) {
    struct Want {
        int id;
        std::string type, label;
        bool enabled;
    };
    const Want want[] = {{1, "standard", "Ouvrir VELMARO VPN", true},
                         {2, "separator", "", true},
                         {3, "standard", view.connectTitle, view.connectEnabled},
                         {4, "standard", "Changer d'IP", view.changeAddressEnabled},
                         {5, "separator", "", true},
                         {6, "standard", "Quitter", true}};
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.childrenDisplay, "submenu");
    ASSERT_EQ(root.children.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const MenuNode& got = root.children[i];
        EXPECT_EQ(got.id, want[i].id);
        EXPECT_EQ(got.type, want[i].type) << want[i].id;
        EXPECT_EQ(got.label, want[i].label) << want[i].id;
        EXPECT_EQ(got.enabled, want[i].enabled) << want[i].id;
        EXPECT_TRUE(got.children.empty());
    }
}

class TraySni : public ::testing::Test {
protected:
    void SetUp() override {
        if (systemProgram("dbus-daemon").empty())
            GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // Starts the tray on `bus` and waits for it to register with `host`.
    std::string registered(TestWatcher& host, TrayRun& run) {
        EXPECT_TRUE(run.waitReady());
        auto service = host.nextRegistration();
        EXPECT_TRUE(service);
        return service.value_or("");
    }
    VariantRef itemProperty(TestWatcher& host, const std::string& item, const char* name) {
        return host.property(item, kTrayItemPath, kTrayItemInterface, name);
    }
};

TEST_F(TraySni, RegistersAndShowsEachViewWithTheRenderersPixels) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address());
    const std::string item = registered(host, run);
    ASSERT_FALSE(item.empty());
    EXPECT_NE(run.seen()->readyThread, run.loopThread()) << "ready runs on a thread of its own";

    EXPECT_EQ(stringOf(itemProperty(host, item, "Id")), "velmaro-vpn");
    EXPECT_EQ(stringOf(itemProperty(host, item, "Category")), "ApplicationStatus");
    EXPECT_EQ(stringOf(itemProperty(host, item, "Status")), "Active");
    EXPECT_EQ(stringOf(itemProperty(host, item, "Menu")), kTrayMenuPath);
    VariantRef isMenu = itemProperty(host, item, "ItemIsMenu");
    ASSERT_TRUE(isMenu);
    EXPECT_FALSE(g_variant_get_boolean(isMenu.get())) << "a left click must reach Activate";

    // The initial view, then every icon of the state table, back to grey, and the blocked
    // view's accented tooltip.
    const TrayView views[] = {
        {},
        {StatusIcon::Green, "VELMARO VPN : protégé", "Se déconnecter", true, true},
        {StatusIcon::Amber, "VELMARO VPN : connexion en cours", "Annuler", true, false},
        {StatusIcon::Grey, "VELMARO VPN : à associer", "Annuler", false, false},
        {StatusIcon::Amber, "Trafic bloqué : la connexion VPN est interrompue.", "Se déconnecter",
         true, false},
    };
    for (const TrayView& view : views) {
        SCOPED_TRACE(view.tooltip);
        if (&view != &views[0]) {
            run.tray().show(view);
            EXPECT_TRUE(host.nextSignal("NewIcon"));
            EXPECT_TRUE(host.nextSignal("NewToolTip"));
        }
        EXPECT_EQ(stringOf(itemProperty(host, item, "Title")), view.tooltip);
        EXPECT_EQ(toolTipText(itemProperty(host, item, "ToolTip")), view.tooltip);
        VariantRef icons = itemProperty(host, item, "IconPixmap");
        ASSERT_TRUE(icons);
        const auto pixmaps = decodePixmaps(icons.get());
        ASSERT_FALSE(pixmaps.empty());
        bool has32 = false;
        for (const Pixmap& p : pixmaps) {
            expectRendered(p, view.icon);
            has32 = has32 || p.width == 32;
        }
        EXPECT_TRUE(has32);
    }
}

// Known pixels of the 32 px icons, as the host must read them: alpha first, straight colour.
TEST_F(TraySni, PixmapBytesAreAlphaFirstWithStraightColour) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address(), TrayView{.icon = StatusIcon::Green});
    const std::string item = registered(host, run);
    VariantRef icons = itemProperty(host, item, "IconPixmap");
    ASSERT_TRUE(icons);
    for (const Pixmap& p : decodePixmaps(icons.get())) {
        if (p.width != 32)
            continue;
        EXPECT_EQ(argbAt(p, 16, 8), (Rgba{255, 47, 209, 139}));
        EXPECT_EQ(argbAt(p, 12, 1),
                  (Rgba{191, 46, 209, 139})); // not the premultiplied 35, 156, 104
        EXPECT_EQ(argbAt(p, 9, 16), (Rgba{255, 255, 255, 255}));
        EXPECT_EQ(argbAt(p, 0, 0), (Rgba{0, 0, 0, 0}));
        return;
    }
    ADD_FAILURE() << "no 32 px pixmap";
}

TEST_F(TraySni, OnlyWhatChangedIsSignalled) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address());
    registered(host, run);
    auto signalsFor = [&](const TrayView& view, const char* last) {
        run.tray().show(view);
        std::vector<std::string> members;
        EXPECT_TRUE(host.nextSignal(last, &members)) << last;
        members.push_back(last);
        std::this_thread::sleep_for(50ms); // room for a signal that should not come
        for (const auto& m : host.pendingSignals())
            members.push_back(m);
        return members;
    };
    using V = std::vector<std::string>;
    TrayView view;
    view.tooltip = "VELMARO VPN : non connecté";
    EXPECT_EQ(signalsFor(view, "NewToolTip"), (V{"NewTitle", "NewToolTip"}));
    view.icon = StatusIcon::Amber;
    EXPECT_EQ(signalsFor(view, "NewIcon"), V{"NewIcon"});
    view.changeAddressEnabled = false;
    EXPECT_EQ(signalsFor(view, "LayoutUpdated"), (V{"ItemsPropertiesUpdated", "LayoutUpdated"}));
}

TEST_F(TraySni, MenuLayoutAndItsUpdatesFollowTheView) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address());
    const std::string item = registered(host, run);

    VariantRef version = host.property(item, kTrayMenuPath, kTrayMenuInterface, "Version");
    ASSERT_TRUE(version);
    EXPECT_EQ(g_variant_get_uint32(version.get()), 3u);
    auto first = getLayout(host, item);
    ASSERT_TRUE(first);
    expectEntries(first->root, TrayView{});

    struct Step {
        TrayView view;
        std::vector<int> changedIds;
    };
    const Step steps[] = {
        {{StatusIcon::Amber, "x", "Annuler", false, false}, {3, 4}},
        {{StatusIcon::Amber, "y", "Annuler", true, false}, {3}},
        {{StatusIcon::Green, "z", "Se déconnecter", true, true}, {3, 4}},
    };
    guint32 revision = first->revision;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.view.connectTitle);
        run.tray().show(step.view);
        auto props = host.nextSignal("ItemsPropertiesUpdated");
        ASSERT_TRUE(props);
        std::vector<int> ids;
        GVariant* updated = g_variant_get_child_value(props->params.get(), 0);
        VariantRef held(updated);
        for (gsize i = 0, n = g_variant_n_children(updated); i < n; ++i) {
            gint32 id = 0;
            g_variant_get_child(updated, i, "(i@a{sv})", &id, nullptr);
            ids.push_back(id);
        }
        EXPECT_EQ(ids, step.changedIds);
        auto layoutSignal = host.nextSignal("LayoutUpdated");
        ASSERT_TRUE(layoutSignal);
        guint32 signalled = 0;
        gint32 parent = -1;
        g_variant_get(layoutSignal->params.get(), "(ui)", &signalled, &parent);
        EXPECT_GT(signalled, revision);
        EXPECT_EQ(parent, 0);
        auto now = getLayout(host, item);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->revision, signalled);
        revision = signalled;
        expectEntries(now->root, step.view);
    }

    // One entry, one property, a group, and names that are not there.
    auto one = getLayout(host, item, 3);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->root.label, "Se déconnecter");
    std::string error;
    EXPECT_FALSE(getLayout(host, item, 42, &error));
    EXPECT_NE(error, "");
    VariantRef label = host.call(item, kTrayMenuPath, kTrayMenuInterface, "GetProperty",
                                 g_variant_new("(is)", 6, "label"));
    ASSERT_TRUE(label);
    VariantRef labelValue(g_variant_get_child_value(label.get(), 0));
    VariantRef labelText(g_variant_get_variant(labelValue.get()));
    EXPECT_EQ(stringOf(labelText), "Quitter");
    EXPECT_FALSE(host.call(item, kTrayMenuPath, kTrayMenuInterface, "GetProperty",
                           g_variant_new("(is)", 2, "label")));
    const gint32 ids[] = {1, 4};
    VariantRef group = host.call(
        item, kTrayMenuPath, kTrayMenuInterface, "GetGroupProperties",
        g_variant_new("(@ai@as)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32)),
                      g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(group);
    VariantRef groupItems(g_variant_get_child_value(group.get(), 0));
    EXPECT_EQ(g_variant_n_children(groupItems.get()), 2u);

    // A literal underscore is not an access key.
    run.tray().show(TrayView{.connectTitle = "Se_connecter"});
    ASSERT_TRUE(host.nextSignal("LayoutUpdated"));
    auto escaped = getLayout(host, item, 3);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->root.label, "Se__connecter");
}

// Any peer on the session bus may ask for any depth, the most negative one included.
TEST_F(TraySni, EveryRecursionDepthGivesTheEntriesOrNone) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address());
    const std::string item = registered(host, run);
    const size_t all = trayMenuEntries(TrayView{}).size();
    const struct {
        int depth;
        size_t children;
    } cases[] = {
        {std::numeric_limits<int>::min(), all},
        {-2, all},
        {-1, all},
        {0, 0},
        {1, all},
        {std::numeric_limits<int>::max(), all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        auto layout = getLayout(host, item, 0, nullptr, c.depth);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->root.children.size(), c.children);
        for (const auto& child : layout->root.children)
            EXPECT_TRUE(child.children.empty());
    }
}

TEST_F(TraySni, ClicksBecomeCommandsOnTheLoopThread) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address());
    const std::string item = registered(host, run);

    auto event = [&](int id, const char* name) {
        std::string error;
        host.call(item, kTrayMenuPath, kTrayMenuInterface, "Event",
                  g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0u), &error);
        return error;
    };
    struct Click {
        int id;
        const char* event;
        bool refused;
    };
    const Click clicks[] = {
        {1, "clicked", false}, {3, "clicked", false}, {4, "clicked", false},
        {6, "clicked", false}, {2, "clicked", false}, // a separator does nothing
        {1, "hovered", false}, {0, "opened", false},  // nor do other events
        {99, "clicked", true},
    };
    for (const Click& c : clicks)
        EXPECT_EQ(event(c.id, c.event).empty(), !c.refused) << c.id << " " << c.event;

    EXPECT_TRUE(host.call(item, kTrayItemPath, kTrayItemInterface, "Activate",
                          g_variant_new("(ii)", 5, 5)));
    EXPECT_TRUE(host.call(item, kTrayItemPath, kTrayItemInterface, "SecondaryActivate",
                          g_variant_new("(ii)", 5, 5)));
    EXPECT_TRUE(host.call(item, kTrayItemPath, kTrayItemInterface, "Scroll",
                          g_variant_new("(is)", 1, "vertical")));

    // A group: the known entry acts, the unknown one comes back.
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", 4, "clicked", g_variant_new_int32(0), 0u);
    g_variant_builder_add(&events, "(isvu)", 77, "clicked", g_variant_new_int32(0), 0u);
    VariantRef errors = host.call(item, kTrayMenuPath, kTrayMenuInterface, "EventGroup",
                                  g_variant_new("(@a(isvu))", g_variant_builder_end(&events)));
    ASSERT_TRUE(errors);
    VariantRef errorIds(g_variant_get_child_value(errors.get(), 0));
    ASSERT_EQ(g_variant_n_children(errorIds.get()), 1u);
    gint32 badId = 0;
    g_variant_get_child(errorIds.get(), 0, "i", &badId);
    EXPECT_EQ(badId, 77);

    // Disabled entries take no clicks, whoever sends them.
    run.tray().show(TrayView{.connectEnabled = false, .changeAddressEnabled = false});
    ASSERT_TRUE(host.nextSignal("LayoutUpdated"));
    event(3, "clicked");
    event(4, "clicked");
    event(6, "clicked");

    using C = TrayCommand;
    const std::vector<C> want{C::Open, C::Connect,       C::ChangeAddress, C::Quit,
                              C::Open, C::ChangeAddress, C::Quit};
    EXPECT_EQ(run.waitCommands(want.size()), want);
    std::this_thread::sleep_for(50ms); // room for a command that should not come
    auto seen = run.seen();
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->commands, want);
    for (auto id : seen->commandThreads)
        EXPECT_EQ(id, run.loopThread());
}

TEST_F(TraySni, RegistersAgainWithEachNewWatcher) {
    TestBus bus;
    TrayRun run(bus.address());
    ASSERT_TRUE(run.waitReady()) << "the item exists without a host";
    std::string service;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TestWatcher host(bus.address());
        auto got = host.nextRegistration();
        ASSERT_TRUE(got);
        if (round == 0)
            service = *got;
        EXPECT_EQ(*got, service);
        EXPECT_EQ(stringOf(itemProperty(host, *got, "Title")), "VELMARO VPN");
    }
}

TEST_F(TraySni, QuitFromTheMenuEndsTheRunAndTheItemLeavesTheBus) {
    TestBus bus;
    TestWatcher host(bus.address());
    TrayRun run(bus.address(), {}, /*stopOnQuit=*/true);
    const std::string item = registered(host, run);
    EXPECT_TRUE(host.hasOwner(item));
    EXPECT_TRUE(host.call(item, kTrayMenuPath, kTrayMenuInterface, "Event",
                          g_variant_new("(isvu)", 6, "clicked", g_variant_new_int32(0), 0u)));
    EXPECT_TRUE(run.returnsWithin(5s));
    EXPECT_FALSE(host.hasOwner(item));
}

// A socket that takes connections and never says a word.
class SilentSocket {
public:
    explicit SilentSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~SilentSocket() { ::close(fd_); }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

private:
    int fd_ = -1;
};

// No icon can exist, yet run() holds the thread until stop(), changes are harmless, and stop()
// ends it promptly, also when the bus never answers.
TEST_F(TraySni, WithoutAHostOrABusRunWaitsForStop) {
    TestBus bus;
    TempDir dir;
    SilentSocket silent(dir.file("silent"));
    const std::pair<const char*, std::string> cases[] = {
        {"no bus", ""},
        {"a bus without a watcher", bus.address()},
        {"a bus that never answers", "unix:path=" + dir.file("silent")},
        {"a bus that is not there", "unix:path=" + dir.file("missing")},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        TrayRun run(address);
        run.tray().show(TrayView{.icon = StatusIcon::Green});
        std::this_thread::sleep_for(150ms);
        EXPECT_FALSE(run.returned());
        run.tray().show(TrayView{.icon = StatusIcon::Amber});
        run.tray().stop();
        EXPECT_TRUE(run.returnsWithin(3s));
    }
}

TEST_F(TraySni, StopBeforeRunMakesRunReturnAtOnce) {
    TestBus bus;
    auto tray = newStatusNotifierTray(bus.address());
    tray->stop();
    tray->show(TrayView{});
    bool ready = false, commanded = false;
    tray->run(
        TrayView{}, [&] { ready = true; }, [&](TrayCommand) { commanded = true; });
    EXPECT_FALSE(ready);
    EXPECT_FALSE(commanded);
    tray->stop(); // again: harmless
}

} // namespace
} // namespace velmaro::test
