// The notifications' texts and the rules that decide which are shown, on a clock of the test's
// own; then the notifier's timer on real time with a short interval.
#include <gtest/gtest.h>

#include <mutex>

#include "shell/notifications.h"
#include "test_util.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using Clock = NotificationRules::Clock;
using K = AppEventKind;

// kDropped and kBlocked share a kind and differ only in the blocked flag, which is enough to
// change the text shown.
const AppEvent kDropped{.kind = K::TunnelDropped};
const AppEvent kBlocked{.kind = K::TunnelDropped, .blocked = true};
const AppEvent kBack{.kind = K::TunnelBack};
const AppEvent kRemoved{.kind = K::DeviceRemoved};
// The total is fixed at 5, so two names give "2 vérifications sur 5"; with a single name the
// expected text leaves the count out.
AppEvent testFailed(std::vector<std::string> names) {
    return {.kind = K::TestFailed, .failedChecks = std::move(names), .checks = 5};
}

TEST(Notifications, TextsInTheWindowsWords) {
    struct Case {
        AppEvent event;
        Notification want;
    };
    const Case cases[] = {
        {kDropped,
         {"Connexion VPN interrompue",
          "Votre connexion n'est plus protégée. VELMARO VPN tente de la rétablir.", true}},
        {kBlocked,
         {"Trafic bloqué",
          "La connexion VPN est interrompue : rien ne sort sans protection. VELMARO VPN tente de "
          "la rétablir.",
          true}},
        {kBack,
         {"Connexion VPN rétablie",
          "Protégé : votre trafic transite de nouveau par un serveur VELMARO.", false}},
        {kRemoved,
         {"Appareil supprimé",
          "Cet appareil a été supprimé de votre espace client. Associez-le à nouveau avec un "
          "nouveau code.",
          true}},
        {testFailed({"DNS du VPN (10.66.0.1)"}),
         {"Test de connexion : échec", "Échec : DNS du VPN (10.66.0.1).", true}},
        {testFailed({"Accès Internet par adresse IP", "Accès à l'espace client (HTTPS)"}),
         {"Test de connexion : échec",
          "2 vérifications sur 5 ont échoué : Accès Internet par adresse IP, Accès à l'espace "
          "client (HTTPS).",
          true}},
    };
    // The whole notification is compared, including its third field, which is false only for the
    // tunnel's return.
    for (const Case& c : cases) {
        const Notification got = notificationFor(c.event);
        EXPECT_EQ(got, c.want) << got.title << " / " << got.body;
        // Within the balloon's fields (64 and 256 UTF-16 units), and no markup characters.
        EXPECT_LT(got.title.size(), 64u);
        // size() counts UTF-8 bytes, which are never fewer than the UTF-16 units of the same text
        // ("é" is two bytes but one unit), so this bound is stricter than the field's own.
        EXPECT_LT(got.body.size(), 256u);
        EXPECT_EQ((got.title + got.body).find_first_of("&<>"), std::string::npos);
    }
}

// A sequence of steps at times from a start, and what each shows.
struct Step {
    std::chrono::milliseconds at;
    // Event reads the event field and Focus reads focused; Tick uses neither and only asks what is
    // due.
    enum { Event, Focus, Tick } what;
    AppEvent event{};
    bool focused = false;
    // Left empty, it demands silence: a step that shows something unexpected is reported just like
    // one that shows the wrong title.
    std::optional<std::string> shows{}; // the title shown, if any
};

// Plays one script against fresh rules, so nothing carries over between cases. Times are computed
// from start and passed in, so a script of 60 s runs without waiting. Mismatches are collected
// instead of asserted here, which lets the caller print them under the case's name.
std::vector<std::string> run(const std::vector<Step>& steps, std::vector<std::string>* problems) {
    NotificationRules rules;
    const Clock::time_point start = Clock::now();
    std::vector<std::string> shown;
    for (const Step& s : steps) {
        const auto at = start + s.at;
        std::optional<Notification> n;
        if (s.what == Step::Event)
            n = rules.offer(s.event, at);
        else if (s.what == Step::Focus)
            rules.windowFocus(s.focused, at);
        else {
            n = rules.due(at);
            // One call gives all that is due at the same time.
            if (auto more = rules.due(at))
                problems->push_back("a second due() at " + std::to_string(s.at.count()));
        }
        // Only titles are compared, as the bodies have a test of their own. A Focus step leaves n
        // empty and so must expect nothing.
        const std::optional<std::string> title =
            n ? std::optional(n->title) : std::optional<std::string>();
        if (title != s.shows)
            problems->push_back("at " + std::to_string(s.at.count()) + " ms: showed " +
                                title.value_or("nothing") + ", wanted " +
                                s.shows.value_or("nothing"));
        if (n)
            shown.push_back(n->title);
    }
    return shown;
}

// The tunnel's events share one 10 s interval, counted from the last one told. With down shown at
// 0 s, a return at 3 s waits until 10 s; showing it then starts a new interval, so a drop at 15 s
// waits until 20 s. If the last waiting event equals the one already shown, as in the flapping
// case, nothing is left to say.
TEST(Notifications, RulesMergeCloseEventsAndHoldBackWhileTheWindowHasTheFocus) {
    const std::string down = "Connexion VPN interrompue", up = "Connexion VPN rétablie",
                      blocked = "Trafic bloqué", removed = "Appareil supprimé",
                      test = "Test de connexion : échec";
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A focus report expires by itself: given at 0 s, it still silences an event at 2499 ms but
    // not one at 2500 ms. An event silenced this way starts the interval too, so after a drop at 1
    // s the return waits until 11 s. In the last case the report of 9 s covers the tick at 10 s,
    // and the waiting return is lost for good, not postponed.
    const Case cases[] = {
        {"each event alone is shown at once",
         {{0s, Step::Event, kDropped, false, down},
          {30s, Step::Event, kBack, false, up},
          {60s, Step::Event, kRemoved, false, removed}}},
        {"a flapping network: down, then up and down again within 10 s, says nothing more",
         {{0s, Step::Event, kDropped, false, down},
          {2s, Step::Event, kBack},
          {4s, Step::Event, kDropped},
          {6s, Step::Event, kBack},
          {8s, Step::Event, kDropped},
          {9999ms, Step::Tick},
          {10s, Step::Tick},
          {60s, Step::Tick}}},
        {"down then up within 10 s: the return is shown when the interval ends",
         {{0s, Step::Event, kDropped, false, down},
          {3s, Step::Event, kBack},
          {9s, Step::Tick},
          {10s, Step::Tick, {}, false, up},
          {15s, Step::Event, kDropped}, // 5 s after the return: waits again
          {20s, Step::Tick, {}, false, down}}},
        {"the last of the waiting ones wins",
         {{0s, Step::Event, kDropped, false, down},
          {1s, Step::Event, kBack},
          {2s, Step::Event, kBlocked},
          {10s, Step::Tick, {}, false, blocked}}},
        {"kinds do not hold each other back",
         {{0s, Step::Event, kDropped, false, down},
          {1s, Step::Event, testFailed({"x"}), false, test},
          {2s, Step::Event, kRemoved, false, removed},
          {3s, Step::Event, testFailed({"x"})}, // the same again: merged into the first
          {11s, Step::Tick}}},
        {"the device's removal drops the tunnel's waiting news",
         {{0s, Step::Event, kDropped, false, down},
          {1s, Step::Event, kBack},
          {2s, Step::Event, kRemoved, false, removed},
          {10s, Step::Tick}}},
        {"nothing while the window has the focus; the window's report lasts 2.5 s",
         {{0s, Step::Focus, {}, true},
          {1s, Step::Event, kDropped},
          {2499ms, Step::Event, testFailed({"x"})},
          {2500ms, Step::Event, kRemoved, false, removed}}},
        {"what the window showed counts as told; a window that loses the focus gets the rest",
         {{0s, Step::Focus, {}, true},
          {1s, Step::Event, kDropped},
          {2s, Step::Focus, {}, false},
          {3s, Step::Event, kBack},
          {11s, Step::Tick, {}, false, up}}},
        {"a waiting one whose time comes while the window has the focus is dropped",
         {{0s, Step::Event, kDropped, false, down},
          {1s, Step::Event, kBack},
          {9s, Step::Focus, {}, true},
          {10s, Step::Tick},
          {20s, Step::Focus, {}, false},
          {21s, Step::Tick}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        run(c.steps, &problems);
        EXPECT_TRUE(problems.empty()) << c.name << ":\n" << ::testing::PrintToString(problems);
    }
}

// Two groups wait side by side here, each with its own end: the tunnel's at 0 + 10 s and the
// failed test's at 4 + 10 s.
TEST(Notifications, NextDueIsTheEarliestWaitingOne) {
    NotificationRules rules;
    const auto t0 = Clock::now();
    EXPECT_FALSE(rules.nextDue());
    ASSERT_TRUE(rules.offer(kDropped, t0));
    ASSERT_TRUE(rules.offer(testFailed({"x"}), t0 + 4s));
    // Both events were shown at once, so neither leaves anything waiting.
    EXPECT_FALSE(rules.nextDue());
    // The failed check must differ from the first one: the same failure again would be merged and
    // leave nothing due.
    EXPECT_FALSE(rules.offer(testFailed({"y"}), t0 + 5s));
    EXPECT_EQ(rules.nextDue(), t0 + 14s);
    EXPECT_FALSE(rules.offer(kBack, t0 + 6s));
    // The later event has the earlier end, so the answer moves from 14 s back to 10 s.
    EXPECT_EQ(rules.nextDue(), t0 + 10s);
    EXPECT_EQ(rules.due(t0 + 10s)->title, "Connexion VPN rétablie");
    // due() took the return out of the waiting ones, which leaves the failed test.
    EXPECT_EQ(rules.nextDue(), t0 + 14s);
}

// The notifier on real time: what comes at once, what its timer shows later, nothing before
// start(), and nothing once it is gone.
TEST(Notifications, NotifierShowsWaitingOnesOnItsTimer) {
    // Guards shown, which the callback fills, possibly from the timer's thread, while the test
    // reads it.
    std::mutex mu;
    std::vector<std::pair<std::string, Clock::time_point>> shown;
    // Returns a copy made under the lock, so callers can compare it without holding mu.
    auto titles = [&] {
        std::lock_guard l(mu);
        std::vector<std::string> out;
        for (const auto& s : shown)
            out.push_back(s.first);
        return out;
    };
    const auto interval = 300ms;
    {
        // The inner scope ends the notifier before the last check, while mu and shown, which its
        // callback uses, still exist.
        Notifier notifier(interval);
        notifier.event(kDropped); // before start: dropped
        notifier.start([&](const Notification& n) {
            std::lock_guard l(mu);
            shown.emplace_back(n.title, Clock::now());
        });
        // Taken before the first event, so the time measured below cannot come out shorter than
        // the real wait.
        const auto t0 = Clock::now();
        notifier.event(kDropped);
        notifier.event(kBack);
        // The drop is shown by the time event() returns, while the return is still waiting for the
        // interval to end.
        EXPECT_EQ(titles(), std::vector<std::string>{"Connexion VPN interrompue"});
        EXPECT_TRUE(test::eventually([&] { return titles().size() == 2; }));
        EXPECT_EQ(titles().back(), "Connexion VPN rétablie");
        // Locked only now because titles() takes the same mutex, which is not recursive. Declared
        // after the notifier, the guard is released before the notifier is destroyed, so a
        // callback can't be left waiting on it.
        std::lock_guard l(mu);
        // With 300 ms the return must come at least 280 ms after t0; the 20 ms allow for the
        // timer's imprecision.
        EXPECT_GE(shown.back().second - t0, interval - 20ms);
    }
    // Still two: the drop sent before start() was not kept for later, and destroying the notifier
    // showed nothing more.
    EXPECT_EQ(titles().size(), 2u);
}

} // namespace
} // namespace velmaro
