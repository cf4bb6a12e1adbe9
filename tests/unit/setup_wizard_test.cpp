#include "install/setup_wizard.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

namespace velmaro {
namespace {

HttpResponse call(velmaro::Setup& s, const std::string& path, const std::string& method = "POST") {
    HttpRequest req;
    req.method = method;
    req.target = path;
    std::promise<HttpResponse> got;
    s.ServeHTTP(req, [&got](HttpResponse r) { got.set_value(std::move(r)); });
    return got.get_future().get();
}

// An install action that waits for the test's word, so the phases can be looked at.
struct GatedInstall {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    Status result;
    int runs = 0;
    std::function<Status()> action() {
        return [this] {
            std::unique_lock lock(mu);
            ++runs;
            cv.wait(lock, [this] { return release; });
            release = false;
            return result;
        };
    }
    void finish(Status r) {
        {
            std::lock_guard lock(mu);
            result = std::move(r);
            release = true;
        }
        cv.notify_all();
    }
};

nlohmann::json stateOf(velmaro::Setup& s) {
    const HttpResponse r = call(s, "/api/state", "GET");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_TRUE(r.body.ends_with("\n"));
    return nlohmann::json::parse(r.body);
}

void waitPhase(velmaro::Setup& s, const std::string& phase) {
    for (int i = 0; i < 400 && s.phase() != phase; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s.phase(), phase);
}

TEST(SetupWizard, ModeFollowsTheInstalledCopyAndItsVersion) {
    struct Case {
        bool installedExists;
        std::string installedVersion, want;
        bool warns;
    };
    const std::vector<Case> cases = {
        {false, "", "Installation", false},
        {false, "9.0", "Installation", false}, // a helper without its program: nothing to keep
        {true, "", "Mise à jour", false},      // no helper answered: nothing to compare
        {true, "1.0.7", "Mise à jour", false},
        {true, "1.0.8", "Mise à jour", false}, // a repair
        {true, "1.0.10", "Installer une version plus ancienne", true},
        {true, "1.1", "Installer une version plus ancienne", true},
        {true, "bêta", "Mise à jour", false},
    };
    for (const auto& c : cases) {
        const SetupMode m = setupMode(c.installedExists, c.installedVersion, "1.0.8");
        EXPECT_EQ(m.mode, c.want) << c.installedVersion;
        EXPECT_EQ(!m.warning.empty(), c.warns) << c.installedVersion;
    }
    EXPECT_EQ(setupMode(true, "1.0.10", "1.0.8").warning,
              "Une version plus récente de VELMARO VPN (1.0.10) est déjà installée sur cet "
              "ordinateur. Cette copie est la version 1.0.8 : si vous continuez, elle remplacera "
              "la version installée.");
}

TEST(SetupWizard, StateCarriesAWarningOnlyWhenThereIsOne) {
    velmaro::Setup s("Installer une version plus ancienne", nullptr, nullptr, "Attention.");
    EXPECT_EQ(call(s, "/api/state", "GET").body,
              "{\"phase\":\"\",\"error\":\"\",\"mode\":\"Installer une version plus "
              "ancienne\",\"warning\":\"Attention.\"}\n");
}

TEST(SetupWizard, StateBeforeAnyInstallation) {
    velmaro::Setup s("Installation", nullptr, nullptr);
    const HttpResponse r = call(s, "/api/state", "GET");
    EXPECT_EQ(r.body, "{\"phase\":\"\",\"error\":\"\",\"mode\":\"Installation\"}\n");
}

TEST(SetupWizard, OneInstallationAtATimeThenDone) {
    GatedInstall gate;
    velmaro::Setup s("Installation", gate.action(), nullptr);
    const HttpResponse first = call(s, "/api/install");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"ok":true})");
    EXPECT_EQ(stateOf(s)["phase"], "installing");
    // The method is not looked at; a second request while installing gets an empty reply.
    const HttpResponse second = call(s, "/api/install", "GET");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "");
    gate.finish({});
    waitPhase(s, "done");
    EXPECT_EQ(gate.runs, 1);
    EXPECT_EQ(stateOf(s)["error"], "");
}

TEST(SetupWizard, ErrorThenRetryClearsTheText) {
    GatedInstall gate;
    velmaro::Setup s("Mise à jour", gate.action(), nullptr);
    call(s, "/api/install");
    gate.finish(fail("L'installation nécessite l'autorisation administrateur."));
    waitPhase(s, "error");
    EXPECT_EQ(stateOf(s)["error"], "L'installation nécessite l'autorisation administrateur.");
    EXPECT_EQ(call(s, "/api/install").body, R"({"ok":true})");
    EXPECT_EQ(stateOf(s)["error"], "");
    EXPECT_EQ(stateOf(s)["mode"], "Mise à jour");
    gate.finish(fail("L'installation a échoué (code 1)."));
    waitPhase(s, "error");
    EXPECT_EQ(stateOf(s)["error"], "L'installation a échoué (code 1).");
}

TEST(SetupWizard, LaunchOnlyOnceDone) {
    GatedInstall gate;
    std::atomic<int> launches{0};
    velmaro::Setup s("Installation", gate.action(), [&launches] { ++launches; });
    for (const char* when : {"before", "installing", "error"}) {
        if (std::string(when) == "installing")
            call(s, "/api/install");
        if (std::string(when) == "error") {
            gate.finish(fail("x"));
            waitPhase(s, "error");
        }
        const HttpResponse r = call(s, "/api/launch");
        EXPECT_EQ(r.status, 200) << when;
        EXPECT_EQ(r.body, R"({"ok":true})") << when;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(launches, 0);
    call(s, "/api/install");
    gate.finish({});
    waitPhase(s, "done");
    EXPECT_EQ(call(s, "/api/launch").body, R"({"ok":true})");
    for (int i = 0; i < 200 && launches == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(launches, 1);
}

TEST(SetupWizard, OtherApiPathsAreNotFound) {
    velmaro::Setup s("Installation", nullptr, nullptr);
    for (const char* path :
         {"/api/", "/api/State", "/api/install/", "/api/unknown", "/api/state/x"}) {
        const HttpResponse r = call(s, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "404 page not found\n") << path;
    }
    // A query does not change the path.
    EXPECT_EQ(call(s, "/api/state?x=1", "GET").status, 200);
}

} // namespace
} // namespace velmaro
