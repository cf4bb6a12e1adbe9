#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/files.h"
#include "helper_fakes.h"
#include "install/copy_file.h"
#include "install/install_state_rules.h"
#include "install/interface_browser.h"
#include "install/payload.h"
#include "install/service_removal.h"
#include "test_util.h"
#include "web/embedded_files.h"

namespace velmaro {
namespace {

TEST(InstallState, FromTheThreeFacts) {
    struct Case {
        bool runningInstalled, installedExists, helperCurrent;
        InstallState want;
    };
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

TEST(InstallState, HelperIsCurrentOnlyWithThisVersion) {
    EXPECT_TRUE(helperIsCurrent(HelperResp{.OK = true, .Version = "1.0.8"}));
    EXPECT_TRUE(helperIsCurrent(HelperResp{.OK = false, .Version = "1.0.8"}));
    EXPECT_FALSE(helperIsCurrent(HelperResp{.OK = true, .Version = "1.0.7"}));
    EXPECT_FALSE(helperIsCurrent(HelperResp{.OK = true}));
    EXPECT_FALSE(helperIsCurrent(fail(std::string("Le service ne répond pas."))));
}

TEST(StopAndDelete, StopsWaitsAndDeletes) {
    struct Case {
        std::deque<ServiceStatus> stopStates;
        bool queryFails;
        size_t wantQueries;
        int wantSleeps;
    };
    const ServiceStatus running{ServiceState::Running, 0}, pending{ServiceState::StopPending, 0},
        stopped{ServiceState::Stopped, 0};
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

    f.connectError = Error("Accès refusé.");
    auto r = scmDo(f, [](ServiceManager&) -> Status { return fail(std::string("jamais")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Accès refusé.");
}

TEST(CopyFile, ReplacesTheTargetAndKeepsItAsOld) {
    test::TempDir d;
    const std::string src = d.file("download"), dst = d.file("installed");
    ASSERT_TRUE(writeFile(src, std::string("new\0bytes", 9)));

    // A first install: nothing to move aside.
    ASSERT_TRUE(copyFile(src, dst));
    EXPECT_EQ(*readFile(dst), std::string("new\0bytes", 9));
    EXPECT_FALSE(readFile(dst + ".old"));
    EXPECT_FALSE(readFile(dst + ".new"));

    // An update over an earlier update: the older leftover goes, the current copy stays.
    ASSERT_TRUE(writeFile(dst, "current"));
    ASSERT_TRUE(writeFile(dst + ".old", "older"));
    ASSERT_TRUE(writeFile(src, "newer"));
    ASSERT_TRUE(copyFile(src, dst));
    EXPECT_EQ(*readFile(dst), "newer");
    EXPECT_EQ(*readFile(dst + ".old"), "current");
}

TEST(CopyFile, FailuresLeaveTheInstalledCopy) {
    test::TempDir d;
    const std::string dst = d.file("installed");
    ASSERT_TRUE(writeFile(dst, "current"));
    EXPECT_FALSE(copyFile(d.file("missing"), dst));
    EXPECT_FALSE(copyFile(dst, d.file("no-such-folder") + "/x"));
    EXPECT_EQ(*readFile(dst), "current");
}

// Only a browser whose profile argument is exactly a user's interface profile: an editor open
// on a file whose arguments hold the same words is left alone.
TEST(InterfaceBrowser, RecognisedByItsWholeProfileArgument) {
    const std::vector<std::string> winProfiles = {R"(C:\Users\a\AppData\Local\VELMARO VPN\ui)"};
    const std::vector<std::string> linuxProfiles = {"/home/a/.local/share/velmaro-vpn/ui"};
    struct Case {
        std::string exe;
        std::vector<std::string> argv;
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
    for (const auto& c : cases)
        EXPECT_EQ(isInterfaceBrowser(c.exe, c.argv, c.windows ? winProfiles : linuxProfiles,
                                     c.windows ? kWindowsBrowsers : kLinuxBrowsers),
                  c.want)
            << c.exe << " " << (c.argv.size() > 1 ? c.argv.back() : "");
}

TEST(Payload, WrittenByteForByteInOrder) {
    test::TempDir d;
    ASSERT_TRUE(writePayload(d.str(), payloadNames()));
    for (auto name : payloadNames()) {
        auto embedded = embeddedFile("payload/" + std::string(name));
        ASSERT_TRUE(embedded) << name;
        EXPECT_EQ(*readFile(d.file(std::string(name))), *embedded) << name;
    }
    auto r = writePayload(d.str(), {"absent.bin"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "fichier absent de l'exécutable : absent.bin");
}

// The two shapes of the licence come from one source: the same articles, word for word.
TEST(Licence, TextAndFragmentAgree) {
    auto text = embeddedFile("payload/LICENCE-VELMARO-VPN.txt");
    auto html = embeddedFile("ui/licence-fragment.html");
    ASSERT_TRUE(text && html);
    std::vector<std::string> fromText, fromHtml;
    std::string t(*text);
    std::regex heading(R"((^|\n)(Article [0-9]+ [^\n]*))");
    for (std::sregex_iterator it(t.begin(), t.end(), heading), end; it != end; ++it)
        fromText.push_back((*it)[2]);
    std::string h(*html);
    std::regex h4(R"(<h4>([^<]*)</h4>)");
    for (std::sregex_iterator it(h.begin(), h.end(), h4), end; it != end; ++it)
        fromHtml.push_back((*it)[1]);
    EXPECT_EQ(fromText.size(), 17u);
    EXPECT_EQ(fromText, fromHtml);
    for (size_t i = 0; i < fromText.size(); ++i)
        EXPECT_TRUE(fromText[i].starts_with("Article " + std::to_string(i + 1) + " "));
    EXPECT_EQ(h.find("<script"), std::string::npos);
    // Articles only: the wizard's step gives the title.
    EXPECT_EQ(h.find("<h2"), std::string::npos);
}

} // namespace
} // namespace velmaro
