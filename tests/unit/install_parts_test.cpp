/*
 * Tests the parts that installing and updating are built from: the setup decision, version
 * comparison, service removal, file swapping, browser recognition and the embedded payload. The
 * service tests run in scmDo on a fake manager and pass their own sleep function, so the waits are
 * counted and not spent. The swap tests use real files in a temporary folder: stageFile writes a
 * ".new" copy beside the target, swapIn moves the current file to an aside name and the staged one
 * into place, and restore undoes that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/files.h"
#include "helper_fakes.h"
#include "install/install_state_rules.h"
#include "install/interface_browser.h"
#include "install/payload.h"
#include "install/service_removal.h"
#include "install/staged_files.h"
#include "test_util.h"
#include "web/embedded_files.h"

namespace velmaro {
namespace {

TEST(InstallState, FromTheThreeFacts) {
    struct Case {
        bool runningInstalled, installedExists, helperCurrent;
        // Its values are, in order, runningInstalled, needsSetup and installedExists.
        InstallState want;
    };
    // Setup is needed unless the helper is current and an installed copy exists. Running from the
    // installed copy counts as proof that it exists, so {true, false, true} gives installedExists
    // = true and needs no setup.
    const std::vector<Case> cases = {
        {true, true, true, {true, false, true}},    {true, true, false, {true, true, true}},
        {true, false, true, {true, false, true}}, // the running copy is the installed one
        {false, true, true, {false, false, true}},  {false, true, false, {false, true, true}},
        {false, false, true, {false, true, false}}, {false, false, false, {false, true, false}},
    };
    for (const auto& c : cases) {
        auto got = decideInstallState(c.runningInstalled, c.installedExists, c.helperCurrent);
        EXPECT_EQ(got.runningInstalled, c.want.runningInstalled);
        EXPECT_EQ(got.needsSetup, c.want.needsSetup);
        EXPECT_EQ(got.installedExists, c.want.installedExists);
    }
}

// Only the version decides: a reply with OK = false still comes from a current helper, while a
// reply without a version, or no reply at all, does not. The accepted version is not an argument,
// so these literals must follow the one helperIsCurrent compares with.
TEST(InstallState, HelperIsCurrentOnlyWithThisVersion) {
    EXPECT_TRUE(helperIsCurrent(HelperResp{.OK = true, .Version = "1.0.8"}));
    EXPECT_TRUE(helperIsCurrent(HelperResp{.OK = false, .Version = "1.0.8"}));
    EXPECT_FALSE(helperIsCurrent(HelperResp{.OK = true, .Version = "1.0.7"}));
    EXPECT_FALSE(helperIsCurrent(HelperResp{.OK = true}));
    EXPECT_FALSE(helperIsCurrent(fail(std::string("Le service ne répond pas."))));
}

TEST(InstallState, LaterVersionComparesNumbers) {
    struct Case {
        std::string a, b;
        bool want;
    };
    // Parts are compared as numbers: 10 is above 9 in "1.0.10", where a comparison of text would
    // say the opposite. Missing parts count as zero, so "1.0.0" is not later than "1.0". If either
    // side is malformed (an empty part, a sign, a suffix) or a number is too large, the answer is
    // false, so such a version is never taken for an update.
    const std::vector<Case> cases = {
        {"1.0.10", "1.0.9", true}, {"1.0.9", "1.0.10", false}, {"1.1", "1.0.9", true},
        {"2.0.0", "1.9.9", true},  {"1.0.8", "1.0.8", false},  {"1.0.0", "1.0", false},
        {"1.0.1", "1.0", true},    {"1.0", "1.0.1", false},    {"", "1.0.8", false},
        {"1..0", "1.0", false},    {"1.0-rc", "1.0", false},   {"1.0.8", "x", false},
        {"-1", "0", false},        {"1.0.", "1.0", false},     {"99999999999", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laterVersion(c.a, c.b), c.want) << c.a << " > " << c.b;
}

TEST(StopAndDelete, StopsWaitsAndDeletes) {
    struct Case {
        // What the successive status queries report. A single Running entry serves all 80 queries
        // of the third case.
        std::deque<ServiceStatus> stopStates;
        bool queryFails;
        size_t wantQueries;
        int wantSleeps;
    };
    const ServiceStatus running{ServiceState::Running, 0}, pending{ServiceState::StopPending, 0},
        stopped{ServiceState::Stopped, 0};
    // A sleep falls only between two queries: pending, pending, stopped makes three queries and
    // two sleeps. The wait ends after 80 queries, so 79 sleeps of 250 ms, or 19.75 s.
    const std::vector<Case> cases = {
        {{stopped}, false, 1, 0},
        {{pending, pending, stopped}, false, 3, 2},
        {{running}, false, 80, 79}, // never stops: about 20 s, then deleted all the same
        {{running}, true, 1, 0},    // a failed query ends the wait
    };
    for (const auto& c : cases) {
        test::FakeServices f;
        f.services["svc"].started = true;
        f.stopStates = c.stopStates;
        if (c.queryFails)
            f.queryError = Error("accès refusé");
        int sleeps = 0;
        // The body returns success whatever stopAndDelete met, so this asserts only that the
        // manager was reached; the counts below check the rest.
        ASSERT_TRUE(scmDo(f, [&](ServiceManager& scm) -> Status {
            stopAndDelete(scm, "svc", [&](std::chrono::milliseconds d) {
                EXPECT_EQ(d, std::chrono::milliseconds(250));
                ++sleeps;
            });
            return {};
        }));
        EXPECT_EQ(f.count("stop"), 1u);
        EXPECT_EQ(f.count("query"), c.wantQueries);
        EXPECT_EQ(sleeps, c.wantSleeps);
        // Expected in every case: neither a service that won't stop nor a failed query may prevent
        // the deletion.
        EXPECT_EQ(f.count("delete"), 1u);
        EXPECT_TRUE(f.services.empty());
    }
}

TEST(StopAndDelete, AMissingServiceIsNoErrorAndAnUnreachableManagerIs) {
    test::FakeServices f;
    EXPECT_TRUE(scmDo(f, [](ServiceManager& scm) -> Status {
        stopAndDelete(scm, "absent", [](auto) {});
        return {};
    }));
    EXPECT_EQ(f.count("stop"), 0u);

    // The body would fail with "jamais", so finding the connection's own text below proves that
    // scmDo returned before running it.
    f.connectError = Error("Accès refusé.");
    auto r = scmDo(f, [](ServiceManager&) -> Status { return fail(std::string("jamais")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Accès refusé.");
}

TEST(StopTunnelForUpdate, KeepsOnlyATunnelThatStartsWithTheSystem) {
    struct Case {
        bool exists, autoStart, wantKept;
        size_t wantDeletes;
    };
    // A tunnel with automatic start is stopped but keeps its registration, and the call returns
    // true. One without it is stopped and deleted, and a missing one gives false without any stop
    // or delete.
    const std::vector<Case> cases = {
        {true, true, true, 0},
        {true, false, false, 1},
        {false, false, false, 0},
    };
    for (const auto& c : cases) {
        test::FakeServices f;
        // The map's operator[] creates the entry it is asked for, so it must not be touched when
        // the service is meant to be missing.
        if (c.exists) {
            f.services["tunnel"].spec.autoStart = c.autoStart;
            f.services["tunnel"].started = true;
        }
        // Starts as true so that an expected false can only come from the call.
        bool kept = true;
        ASSERT_TRUE(scmDo(f, [&](ServiceManager& scm) -> Status {
            kept = stopTunnelForUpdate(scm, "tunnel", [](auto) {});
            return {};
        }));
        EXPECT_EQ(kept, c.wantKept);
        EXPECT_EQ(f.count("stop"), c.exists ? 1u : 0u) << "stopped either way";
        EXPECT_EQ(f.count("delete"), c.wantDeletes);
        EXPECT_EQ(f.services.count("tunnel"), c.wantKept ? 1u : 0u);
    }
}

// Files as a swap sees them: a name that holds a folder with something in it can be neither
// removed nor renamed over, as a file still in use on Windows.
class SwapFolder {
public:
    std::string path(const std::string& name) const { return d.file(name); }
    // An ASSERT needs a function returning void and leaves only that function: a failed write
    // marks the test as failed but does not stop its body.
    void put(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(writeFile(d.file(name), text));
    }
    void inUse(const std::string& name) const {
        std::filesystem::create_directories(d.file(name) + "/busy");
    }
    // Failing to read gives a marker and not an empty string, so a missing file differs from an
    // empty one.
    std::string read(const std::string& name) const {
        return readFile(d.file(name)).value_or("<absent>");
    }

private:
    test::TempDir d;
};

TEST(FileSwap, StagedCopiesReplaceTheFilesWhichMoveAside) {
    SwapFolder d;
    const std::string exe = d.path("exe"), lic = d.path("licence");
    d.put("exe", "current");
    d.put("exe.old", "older");
    d.put("exe.old3", "older still");
    // The length is given because the content holds a zero byte: 3 + 1 + 5 = 9. Built from the
    // literal alone, the string would end after "new" and the test would not notice a copy cut
    // short there.
    ASSERT_TRUE(stageFile(exe, std::string("new\0bytes", 9), 0755));
    ASSERT_TRUE(stageFile(lic, "licence", 0644));
    EXPECT_EQ(d.read("exe"), "current") << "staging changes nothing in place";

    FileSwap swap;
    ASSERT_TRUE(swap.swapIn({exe, lic}));
    EXPECT_EQ(d.read("exe"), std::string("new\0bytes", 9));
    // The "older" copy that held this name is replaced: what lies aside after a swap is the
    // version that was just in use.
    EXPECT_EQ(d.read("exe.old"), "current");
    EXPECT_EQ(d.read("exe.old3"), "<absent>") << "older leftovers go";
    EXPECT_EQ(d.read("licence"), "licence");
    EXPECT_EQ(d.read("licence.old"), "<absent>") << "a new file replaces nothing";
    EXPECT_EQ(d.read("exe.new"), "<absent>");

    // Undone: the earlier copy is back, a file that replaced nothing is gone.
    ASSERT_TRUE(swap.restore());
    // Restoring treats the two files differently: the executable had a predecessor, which returns,
    // while the licence had none and so must disappear.
    EXPECT_EQ(d.read("exe"), "current");
    EXPECT_EQ(d.read("licence"), "<absent>");
}

TEST(FileSwap, AnOldCopyStillInUseMovesTheNextAside) {
    SwapFolder d;
    const std::string exe = d.path("exe");
    d.put("exe", "current");
    // The first aside name can't be freed, so the current file has to go to the next one,
    // "exe.old2", and restore must find it there.
    d.inUse("exe.old");
    ASSERT_TRUE(stageFile(exe, "new", 0755));
    FileSwap swap;
    ASSERT_TRUE(swap.swapIn({exe}));
    EXPECT_EQ(d.read("exe"), "new");
    EXPECT_EQ(d.read("exe.old2"), "current");
    ASSERT_TRUE(swap.restore());
    EXPECT_EQ(d.read("exe"), "current");

    // No free name at all: the swap fails and changes nothing.
    for (const auto& n : asideNames(exe))
        std::filesystem::create_directories(n + "/busy");
    ASSERT_TRUE(stageFile(exe, "new", 0755));
    // A new object, so that nothing from the swap undone above takes part. With every aside name
    // blocked the current file can't move away, and it must stay where it is.
    FileSwap full;
    EXPECT_FALSE(full.swapIn({exe}));
    EXPECT_EQ(d.read("exe"), "current");
}

TEST(FileSwap, AFailureHalfwayPutsBackWhatWasSwapped) {
    SwapFolder d;
    const std::string exe = d.path("exe"), dll = d.path("lib.dll"), lic = d.path("licence");
    d.put("exe", "current exe");
    d.put("lib.dll", "current dll");
    d.put("licence", "current licence");
    ASSERT_TRUE(stageFile(exe, "new exe", 0755));
    ASSERT_TRUE(stageFile(lic, "new licence", 0644));
    // The library's staged copy is missing: its swap fails after the executable's succeeded.
    FileSwap swap;
    // The order of the list matters: the executable is swapped first, the library fails, and the
    // licence is never reached. So the executable has to be put back, and the licence's staged
    // copy is still there afterwards.
    ASSERT_FALSE(swap.swapIn({exe, dll, lic}));
    EXPECT_EQ(d.read("exe"), "current exe");
    EXPECT_EQ(d.read("lib.dll"), "current dll");
    EXPECT_EQ(d.read("licence"), "current licence");
    EXPECT_EQ(d.read("exe.old"), "<absent>");
    EXPECT_EQ(d.read("licence.new"), "new licence") << "left for discardStaged";
    // Takes the target paths, not the ".new" names, and can be given files that have no staged
    // copy left.
    discardStaged({exe, dll, lic});
    EXPECT_EQ(d.read("licence.new"), "<absent>");
}

TEST(FileSwap, DropAsideRemovesOnlyThatFilesPreviousCopy) {
    SwapFolder d;
    const std::string exe = d.path("exe"), lic = d.path("licence");
    d.put("exe", "current");
    d.put("licence", "current");
    ASSERT_TRUE(stageFile(exe, "new", 0755));
    ASSERT_TRUE(stageFile(lic, "new", 0644));
    FileSwap swap;
    ASSERT_TRUE(swap.swapIn({exe, lic}));
    // Each file has its own aside copy, so one can be dropped early while the executable's is
    // kept.
    swap.dropAside(lic);
    EXPECT_EQ(d.read("licence.old"), "<absent>");
    EXPECT_EQ(d.read("exe.old"), "current");
}

// Only a browser whose profile argument is exactly a user's interface profile: an editor open
// on a file whose arguments hold the same words is left alone.
TEST(InterfaceBrowser, RecognisedByItsWholeProfileArgument) {
    const std::vector<std::string> winProfiles = {R"(C:\Users\a\AppData\Local\VELMARO VPN\ui)"};
    const std::vector<std::string> linuxProfiles = {"/home/a/.local/share/velmaro-vpn/ui"};
    struct Case {
        std::string exe;
        std::vector<std::string> argv;
        // Chooses both the profile list and the browser list. The function gets no such flag, so
        // everything that differs between the systems reaches it through those lists or is in the
        // code itself.
        bool windows, want;
    };
    const std::vector<Case> cases = {
        {R"(C:\Edge\msedge.exe)",
         {"msedge.exe", "--app=http://127.0.0.1:1/",
          R"(--user-data-dir=C:\Users\a\AppData\Local\VELMARO VPN\ui)"},
         true,
         true},
        {R"(C:\Chrome\CHROME.EXE)",
         {"chrome", R"(--USER-DATA-DIR=c:\users\a\appdata\local\velmaro vpn\UI)"},
         true,
         true},
        // A folder below the profile, the wizard's own profile, another browser profile.
        {R"(C:\Edge\msedge.exe)",
         {"msedge.exe", R"(--user-data-dir=C:\Users\a\AppData\Local\VELMARO VPN\ui\x)"},
         true,
         false},
        {R"(C:\Edge\msedge.exe)",
         {"msedge.exe", R"(--user-data-dir=C:\Users\a\AppData\Local\VELMARO VPN\setup-ui)"},
         true,
         false},
        // The right argument, but not a browser.
        {R"(C:\Windows\notepad.exe)",
         {"notepad.exe", R"(--user-data-dir=C:\Users\a\AppData\Local\VELMARO VPN\ui)"},
         true,
         false},
        // The words split over two arguments, or the profile as the program's own path.
        {R"(C:\Edge\msedge.exe)",
         {"msedge.exe", "--user-data-dir=", R"(C:\Users\a\AppData\Local\VELMARO VPN\ui)"},
         true,
         false},
        {"/usr/lib/chromium/chromium",
         {"/usr/lib/chromium/chromium", "--app=x",
          "--user-data-dir=/home/a/.local/share/velmaro-vpn/ui"},
         false,
         true},
        {"/usr/lib/chromium/chromium",
         {"/usr/lib/chromium/chromium", "--user-data-dir=/home/a/.local/share/VELMARO-VPN/ui"},
         false,
         false}, // letter case counts on Linux
        {"/usr/bin/vim",
         {"vim", "--user-data-dir=/home/a/.local/share/velmaro-vpn/ui"},
         false,
         false},
        {"/usr/bin/vim", {"vim", "--user-data-dir=x", "velmaro-vpn/ui"}, false, false},
        {"/usr/lib/chromium/chromium",
         {"/usr/lib/chromium/chromium", "--user-data-dir=/home/a/.config/chromium"},
         false,
         false},
        {"", {}, false, false},
    };
    // The message looks at the number of arguments first, because back() on the empty list of the
    // last case would be undefined.
    for (const auto& c : cases)
        EXPECT_EQ(isInterfaceBrowser(c.exe, c.argv, c.windows ? winProfiles : linuxProfiles,
                                     c.windows ? kWindowsBrowsers : kLinuxBrowsers),
                  c.want)
            << c.exe << " " << (c.argv.size() > 1 ? c.argv.back() : "");
}

TEST(Payload, StagedByteForByteInOrder) {
    test::TempDir d;
    ASSERT_TRUE(stagePayload(d.str(), payloadNames()));
    // These are the final paths, in the order of payloadNames(), so index i stands for the same
    // file in both lists. The staged copy of each is found through stagedName.
    const auto paths = payloadPaths(d.str(), payloadNames());
    ASSERT_EQ(paths.size(), payloadNames().size());
    for (size_t i = 0; i < paths.size(); ++i) {
        auto embedded = embeddedFile("payload/" + std::string(payloadNames()[i]));
        ASSERT_TRUE(embedded) << paths[i];
        EXPECT_EQ(*readFile(stagedName(paths[i])), *embedded) << paths[i];
        EXPECT_FALSE(readFile(paths[i])) << "nothing in place before the swap";
    }
    // A name that is not embedded in the executable must be reported by name, since there is no
    // content to write for it.
    auto r = stagePayload(d.str(), {"absent.bin"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "fichier absent de l'exécutable : absent.bin");
}

// The two shapes of the licence come from one source: the same articles, word for word.
TEST(Licence, TextAndFragmentAgree) {
    auto text = embeddedFile("payload/LICENCE-VELMARO-VPN.txt");
    auto html = embeddedFile("ui/licence-fragment.html");
    ASSERT_TRUE(text && html);
    std::vector<std::string> fromText, fromHtml;
    // A copy that outlives the loop: the regex iterators point into the string they search.
    std::string t(*text);
    // Group 2 is the heading alone; group 1 takes the line break before it, so an "Article 3"
    // quoted in the middle of a line is not counted.
    std::regex heading(R"((^|\n)(Article [0-9]+ [^\n]*))");
    for (std::sregex_iterator it(t.begin(), t.end(), heading), end; it != end; ++it)
        fromText.push_back((*it)[2]);
    std::string h(*html);
    // Matches only plain h4 tags with no attributes and no markup inside. A heading written
    // otherwise would be missing from the list and make the comparison fail.
    std::regex h4(R"(<h4>([^<]*)</h4>)");
    for (std::sregex_iterator it(h.begin(), h.end(), h4), end; it != end; ++it)
        fromHtml.push_back((*it)[1]);
    // Without a fixed count, two empty lists would agree and the test would pass on headings that
    // no longer match.
    EXPECT_EQ(fromText.size(), 17u);
    EXPECT_EQ(fromText, fromHtml);
    // Numbers must run from 1 without a gap. The space after the number keeps "Article 1" from
    // accepting "Article 10".
    for (size_t i = 0; i < fromText.size(); ++i)
        EXPECT_TRUE(fromText[i].starts_with("Article " + std::to_string(i + 1) + " "));
    EXPECT_EQ(h.find("<script"), std::string::npos);
    // Articles only: the wizard's step gives the title.
    EXPECT_EQ(h.find("<h2"), std::string::npos);
}

} // namespace
} // namespace velmaro
