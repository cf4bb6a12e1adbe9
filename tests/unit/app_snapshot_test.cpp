/*
 * Builds chosen states inside an App and checks the JSON that State() returns for them. The
 * fixture freezes both clocks and replaces the tunnel lister; a test then writes private fields
 * through inside(app), usually after pair(), and compares the keys and values it gets back.
 * Nothing has to connect or wait, because the tunnel, status and error fields are plain values set
 * by hand. The last two tests stand apart from the fixture: one covers version comparison, the
 * other the wake-up signal that merges repeated sends.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "app_test_access.h"
#include "fake_engine.h"
#include "test_util.h"

namespace velmaro {
namespace {

using json = nlohmann::json;
using std::chrono::seconds;

const Stamp kNow = Stamp{} + seconds(1'800'000'000);
// Kept far from Moment{}, which the error test uses as "not set": subtracting a few seconds here
// still gives a real moment.
const Moment kMono = Moment{} + std::chrono::hours(1000);

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<App>(engine, std::make_shared<Store>(dir.str()), platformHooks{});
        // inside() returns a temporary holding references, so the assignment lands in the App
        // itself and lasts after the temporary is gone.
        inside(app).now = [] { return kNow; };
        inside(app).monoNow = [] { return kMono; };
        // The lambda reads the fixture's list at call time, so a test can change `others` after
        // SetUp and see it in the next State().
        inside(app).listOtherTunnels = [this] { return others; };
    }

    // Pairs by writing the secret and client directly. Only those two fields change: engine
    // figures, status and errors set earlier survive a second call.
    void pair(std::string address = "10.66.0.7/32, fd00::7/128") {
        Secret s;
        s.Token = "tok";
        s.Name = "Portable de Léa";
        s.Params.Address = std::move(address);
        s.Params.DNS = "10.66.0.1";
        s.Params.Endpoint = "vpn1.velmaro-vpn.fr:51820";
        inside(app).sec = s;
        inside(app).api = newClient(s.Token);
    }

    // The age is in seconds before the frozen wall clock; the other engine fields keep their
    // values.
    void tunnelUp(int64_t handshakeAge) {
        inside(app).es.Up = true;
        inside(app).es.LastHandshake = unixSeconds(kNow) - handshakeAge;
    }

    // Comparing whole key sets makes an extra key fail a test just as an absent one does.
    static std::set<std::string> keys(const json& j) {
        std::set<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it)
            out.insert(it.key());
        return out;
    }

    // Declared first, so it is destroyed last, after the fixture has released its App and the
    // Store using this directory.
    test::TempDir dir;
    std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
    std::shared_ptr<App> app;
    std::vector<std::string> others;
};

TEST_F(Snapshot, UnpairedHasExactlyFiveKeys) {
    json s = app->State();
    EXPECT_EQ(keys(s),
              (std::set<std::string>{"version", "settings", "notice", "paired", "blocked"}));
    // A literal, so it has to follow the program's version; the update test below depends on the
    // same number.
    EXPECT_EQ(s["version"], "1.0.8");
    EXPECT_EQ(s["paired"], false);
    EXPECT_EQ(s["blocked"], false);
    EXPECT_EQ(s["notice"], "");
    EXPECT_EQ(s["settings"], (json{{"start_with_windows", false},
                                   {"auto_connect", false},
                                   {"stay_connected", false},
                                   {"was_connected", false},
                                   {"theme", "auto"}}));
}

// The same setup as the paired conflict test minus pair(), which shows that pairing is what lets
// the conflict appear.
TEST_F(Snapshot, UnpairedIgnoresTunnelConflicts) {
    others = {"office"};
    EXPECT_FALSE(app->State().contains("conflict"));
}

TEST_F(Snapshot, PairedBeforeAnyStatus) {
    pair();
    json s = app->State();
    EXPECT_EQ(keys(s), (std::set<std::string>{"version", "settings", "notice", "paired", "blocked",
                                              "tunnel", "device"}));
    EXPECT_EQ(s["device"], (json{{"name", "Portable de Léa"},
                                 {"ip", "10.66.0.7"},
                                 {"server", "vpn1.velmaro-vpn.fr"},
                                 {"dns", "10.66.0.1"}}));
    const json& t = s["tunnel"];
    EXPECT_EQ(keys(t),
              (std::set<std::string>{"state", "rx", "tx", "error", "engine_error", "samples"}));
    EXPECT_EQ(t["state"], "off");
    // With no samples the key is still present but holds null, not an empty array, and the two
    // rate keys are left out.
    EXPECT_TRUE(t["samples"].is_null());
}

TEST_F(Snapshot, DeviceAddressShown) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.66.0.7/32, fd00::7/128", "10.66.0.7"},
        {"10.66.0.7/32", "10.66.0.7"},
        {"  10.66.0.7/32  ,fd00::7/128", "10.66.0.7"},
        {"10.66.0.7/24", "10.66.0.7/24"},
        {"", ""},
    };
    for (const auto& [address, want] : cases) {
        pair(address);
        EXPECT_EQ(app->State()["device"]["ip"], want) << address;
    }
}

TEST_F(Snapshot, TunnelStateFirstMatchWins) {
    struct Case {
        std::string phase;
        bool up;
        bool starting;
        int64_t handshakeAge; // < 0: no handshake
        std::string want;
    };
    // A phase in progress outranks the engine's figures. Without one, a running service is "on"
    // only if its last handshake is under 190 seconds old: 189 gives "on", 190 gives "connecting",
    // and so does no handshake at all.
    const std::vector<Case> cases = {
        {"", false, false, -1, "off"},
        {"", true, false, 189, "on"},
        {"", true, false, 190, "connecting"},
        {"", true, false, -1, "connecting"},
        {"", false, true, -1, "connecting"},
        {"", false, false, 5, "off"}, // a handshake without a running service
        {"connecting", true, false, 5, "connecting"},
        {"disconnecting", true, false, 5, "disconnecting"},
        {"disconnecting", false, false, -1, "disconnecting"},
    };
    pair();
    for (const auto& c : cases) {
        inside(app).phase = c.phase;
        // Starts from blank figures so that a handshake from the previous row cannot leak into one
        // that has none.
        inside(app).es = EngineStats{};
        inside(app).es.Up = c.up;
        inside(app).es.Starting = c.starting;
        if (c.handshakeAge >= 0)
            inside(app).es.LastHandshake = unixSeconds(kNow) - c.handshakeAge;
        json t = app->State()["tunnel"];
        EXPECT_EQ(t["state"], c.want) << c.phase << " up=" << c.up << " age=" << c.handshakeAge;
        // The handshake key depends on a handshake being recorded, not on the state: the row with
        // a stopped service and an age of 5 still carries it.
        EXPECT_EQ(t.contains("handshake"), c.handshakeAge >= 0);
    }
}

// The block is news only while it cuts the computer off: held by the helper with no tunnel
// running. The tunnel's own state is reported as it is beside it.
TEST_F(Snapshot, BlockNoticeWhileTheBlockHoldsWithoutARunningTunnel) {
    struct Case {
        const char* name;
        bool paired;
        EngineStats es;
        bool shown;
        const char* state; // nullptr: no tunnel record
    };
    // In the "tunnel up" row the handshake is at second 1 of the Unix epoch, far past the
    // 190-second limit. The state is therefore "connecting", yet no notice shows: a running
    // service is enough to withhold it.
    const std::vector<Case> cases = {
        {"blocked, tunnel down", true, {.Blocked = true}, true, "off"},
        {"blocked, tunnel service restarting",
         true,
         {.Starting = true, .Blocked = true},
         true,
         "connecting"},
        {"blocked, tunnel up",
         true,
         {.Up = true, .LastHandshake = 1, .Blocked = true},
         false,
         "connecting"},
        {"not blocked, tunnel down", true, {}, false, "off"},
        {"not blocked, tunnel up", true, {.Up = true}, false, "connecting"},
        {"blocked while unpaired", false, {.Blocked = true}, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The App is shared by the rows, so the pairing left by the previous one must go before an
        // unpaired row can be tested.
        inside(app).sec.reset();
        if (c.paired)
            pair();
        inside(app).es = c.es;
        const json s = app->State();
        EXPECT_EQ(s["blocked"], c.shown);
        EXPECT_EQ(s.contains("block_notice"), c.shown);
        if (c.shown) {
            EXPECT_EQ(s["block_notice"], "Trafic bloqué : la connexion VPN est interrompue.");
        }
        EXPECT_EQ(s.contains("tunnel"), c.state != nullptr);
        if (c.state) {
            EXPECT_EQ(s["tunnel"]["state"], c.state);
        }
    }
}

TEST_F(Snapshot, TunnelCountersErrorsAndSince) {
    pair();
    tunnelUp(3);
    inside(app).es.Rx = 12345;
    inside(app).es.Tx = 678;
    inside(app).phaseErr = "échec";
    inside(app).esErr = "moteur";
    inside(app).upSince = kMono - seconds(60);
    json t = app->State()["tunnel"];
    EXPECT_EQ(t["rx"], 12345u);
    EXPECT_EQ(t["tx"], 678u);
    EXPECT_EQ(t["error"], "échec");
    EXPECT_EQ(t["engine_error"], "moteur");
    // upSince is on the monotonic clock but the page gets a Unix time: the 60 seconds elapsed are
    // taken off the wall clock, giving 1,799,999,940.
    EXPECT_EQ(t["since"], unixSeconds(kNow) - 60);
    EXPECT_EQ(t["handshake"], unixSeconds(kNow) - 3);
}

// Of 130 samples numbered 0 to 129, the first 10 are dropped: index 0 holds sample 10 (10 and 20)
// and index 119 holds sample 129 (129 and 258). The current rates come from that last sample.
TEST_F(Snapshot, SamplesAreCappedToTheNewest120) {
    pair();
    for (int i = 0; i < 130; ++i)
        inside(app).samples.push_back({static_cast<double>(i), static_cast<double>(2 * i)});
    json t = app->State()["tunnel"];
    ASSERT_EQ(t["samples"].size(), 120u);
    EXPECT_EQ(t["samples"][0], (json{{"rx", 10.0}, {"tx", 20.0}}));
    EXPECT_EQ(t["samples"][119], (json{{"rx", 129.0}, {"tx", 258.0}}));
    EXPECT_EQ(t["rx_rate"], 129.0);
    EXPECT_EQ(t["tx_rate"], 258.0);
}

TEST_F(Snapshot, ConflictListsOtherTunnelsOnlyWhenThereAreSome) {
    pair();
    EXPECT_FALSE(app->State().contains("conflict"));
    others = {"office", "home"};
    EXPECT_EQ(app->State()["conflict"], "office, home");
}

// Profiles is left unset on purpose, so that the first server record shows null for it.
APIStatus sampleStatus() {
    APIStatus s;
    s.Device.Profile = "strict";
    s.Device.ProfileLabel = "Strict";
    s.State.Dedicated = true;
    s.Service.Active = true;
    s.Service.Label = "Famille";
    s.Stats.Visited = 42;
    s.Stats.Blocked = 7;
    s.App.Latest = "1.0.10";
    s.App.URL = "https://example.test/dl";
    return s;
}

TEST_F(Snapshot, ServerAndUpdateFromStatus) {
    pair();
    inside(app).status = sampleStatus();
    inside(app).liveIP = "198.51.100.4";
    inside(app).liveIP6 = "2001:db8::4";
    inside(app).rotPend = kMono;

    // The live addresses and a pending rotation are already set, but with the tunnel off the
    // record shows empty addresses and no rotation. The same fields appear once tunnelUp() has
    // run.
    json off = app->State();
    EXPECT_EQ(off["server"], (json{{"profile", "strict"},
                                   {"profile_label", "Strict"},
                                   {"exit_ip", ""},
                                   {"exit_ip6", ""},
                                   {"rotating", false},
                                   {"dedicated", true},
                                   {"active", true},
                                   {"label", "Famille"},
                                   {"visited", 42},
                                   {"blocked", 7},
                                   {"profiles", nullptr}}));
    EXPECT_EQ(
        off["update"],
        (json{{"latest", "1.0.10"}, {"url", "https://example.test/dl"}, {"available", true}}));

    tunnelUp(1);
    inside(app).status->Profiles =
        std::vector<APIStatus::ProfileRec>{{"standard", "Standard", "Filtrage de base"}};
    json on = app->State();
    EXPECT_EQ(on["server"]["exit_ip"], "198.51.100.4");
    EXPECT_EQ(on["server"]["exit_ip6"], "2001:db8::4");
    EXPECT_EQ(on["server"]["rotating"], true);
    EXPECT_EQ(
        on["server"]["profiles"],
        (json::array({{{"id", "standard"}, {"label", "Standard"}, {"text", "Filtrage de base"}}})));

    // A running connect hides the exit address even though the tunnel carries traffic.
    inside(app).phase = "connecting";
    EXPECT_EQ(app->State()["server"]["exit_ip"], "");
}

// The failures must have lasted strictly more than ten seconds: 10 shows nothing, 11 shows the
// message. Moment{} means no failure is running; taken as a real time it would be 1000 hours back,
// and the old text would appear.
TEST_F(Snapshot, StatusErrorOnlyAfterTenSecondsOfFailures) {
    pair();
    inside(app).statusErr = "Impossible de joindre VELMARO. Vérifiez votre connexion.";
    inside(app).errSince = kMono - seconds(10);
    EXPECT_FALSE(app->State().contains("status_error"));
    inside(app).errSince = kMono - seconds(11);
    EXPECT_EQ(app->State()["status_error"], inside(app).statusErr);
    inside(app).errSince = Moment{};
    EXPECT_FALSE(app->State().contains("status_error"));
}

TEST(Newer, ComparesThreeNumericParts) {
    struct Case {
        std::string a, b;
        bool want;
    };
    const std::vector<Case> cases = {
        {"1.0.10", "1.0.8", true},   {"1.1", "1.0.8", true},    {"1.0.8", "1.0.8", false},
        {"", "1.0.8", false},        {"a.b.c", "0.0.0", false}, {"2", "1.9.9", true},
        {"1.0.8.1", "1.0.8", false}, // the third part "8.1" does not convert: 0
        {"1.0.9.1", "1.0.8", false}, {"1.0.x", "1.0.0", false}, {"1.2.0", "1.10.0", false},
        {"10.0.0", "9.99.99", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// A thousand sends leave one wake-up: the first wait takes it without delay, the second finds
// nothing and times out. Everything runs on one thread, so a send that waited for a reader would
// hang here.
TEST(WakeSignal, HoldsOnePendingWakeUpAndNeverBlocks) {
    WakeSignal k;
    for (int i = 0; i < 1000; ++i)
        k.trySend();
    EXPECT_TRUE(k.waitFor(std::chrono::milliseconds(0)));
    EXPECT_FALSE(k.waitFor(std::chrono::milliseconds(1)));
}

} // namespace
} // namespace velmaro
