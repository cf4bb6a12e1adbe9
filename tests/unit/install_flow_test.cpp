/*
 * Runs the install, uninstall, package clean-up and repair flows against fakes, so that their
 * order and their handling of failures can be checked without touching a system. RecordingSteps
 * writes down the steps as a flow calls them and fails those a test names; the tests then compare
 * the log, mostly as a whole, so an extra, missing or misplaced step shows. Hello attempts and
 * sleeps are counted beside the log, which stays the same however long a helper takes to answer.
 * The repair test has no steps object: it passes callbacks that note which of the two ways was
 * taken.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "install/install_flow.h"
#include "install/repair.h"

namespace velmaro {
namespace {

// Records every step; the test names the steps that fail.
class RecordingSteps final : public InstallSteps {
public:
    // Step names in call order, arguments included. A step is logged before its failure is
    // decided, so a failing step is itself the last entry before the clean-up.
    std::vector<std::string> log;
    // Compared with the whole logged text: "stageExe /dl/exe /p/exe" makes that step fail, while
    // "stageExe" alone would match nothing. The void steps (killOthers, discardStaged, finishSwap)
    // never look here.
    std::set<std::string> failing;
    bool isElevated = true;
    // The answer of sameFile whatever the two paths are; a test sets it to say that the source is
    // the installed copy.
    bool same = false;
    bool userHere = true;
    int helloAnswersAt = 1; // the attempt (1-based) that is answered; 0: never

    // The one place where a step is both recorded and made to fail. The error text is built from
    // the name, so a test can tell which step's error came out and which prefix the flow put
    // before it.
    Status step(const std::string& name) {
        log.push_back(name);
        if (failing.count(name))
            return fail(name + " en échec");
        return {};
    }

    bool elevated() override { return isElevated; }
    std::string installDir() override { return "/p"; }
    std::string installedExe() override { return "/p/exe"; }
    bool sameFile(const std::string&, const std::string&) override { return same; }
    StoppedForUpdate stopped{.helper = true, .tunnel = false}; // what stopForUpdate finds

    Status stopServices() override { return step("stopServices"); }
    Status liftLeakBlock() override { return step("liftLeakBlock"); }
    void killOthers() override { log.push_back("killOthers"); }
    Status makeInstallDir(const std::string&) override { return step("makeInstallDir"); }
    Status stageExe(const std::string& from, const std::string& to) override {
        return step("stageExe " + from + " " + to);
    }
    Status stagePayload(const std::string&) override { return step("stagePayload"); }
    void discardStaged() override { log.push_back("discardStaged"); }
    Status prepareDataDir() override { return step("prepareDataDir"); }
    // When the stop fails the caller gets only the error and never sees what had been running, so
    // the flow has nothing to base a restart on.
    Result<StoppedForUpdate> stopForUpdate() override {
        if (auto r = step("stopForUpdate"); !r)
            return fail(r.error());
        return stopped;
    }
    // The flag goes into the logged name, because a repair from the installed copy must leave the
    // executable out of the swap.
    Status swapFiles(bool withExe) override {
        return step(withExe ? "swapFiles exe" : "swapFiles payload");
    }
    Status restoreFiles() override { return step("restoreFiles"); }
    void finishSwap() override { log.push_back("finishSwap"); }
    Status startHelper() override { return step("startHelper"); }
    Status restartPreviousHelper() override { return step("restartPreviousHelper"); }
    Status startTunnel() override { return step("startTunnel"); }
    // Counted but not logged. With helloAnswersAt = 3, attempts 1 and 2 fail and the third, like
    // any later one, succeeds. Zero needs its own test, since hellos >= 0 would hold at the first
    // attempt.
    Status helloOnce() override {
        ++hellos;
        if (helloAnswersAt != 0 && hellos >= helloAnswersAt)
            return {};
        return fail(std::string("pas de réponse"));
    }
    // Adds up the requested time and returns at once, so a wait of ten seconds costs the test
    // nothing.
    void sleep(std::chrono::milliseconds d) override { slept += d; }
    Status addUninstallEntry() override { return step("addUninstallEntry"); }
    Status addShortcut() override { return step("addShortcut"); }
    bool userStepsHere() override { return userHere; }
    Status releaseDevice() override { return step("releaseDevice"); }
    Status removeAutostart() override { return step("removeAutostart"); }
    Status removeUserData() override { return step("removeUserData"); }
    Status removeUninstallEntry() override { return step("removeUninstallEntry"); }
    Status removeDataDir() override { return step("removeDataDir"); }
    Status removeShortcut() override { return step("removeShortcut"); }
    // The folder becomes part of the name, so a test that wants this step to fail must write
    // "removeInstallDir /p".
    Status removeInstallDir(const std::string& dir) override {
        return step("removeInstallDir " + dir);
    }

    int hellos = 0;
    std::chrono::milliseconds slept{0};
};

// Everything that needs room on the disk is written before anything stops.
const std::vector<std::string> kInstallOrder = {"makeInstallDir", "stageExe /dl/exe /p/exe",
                                                "stagePayload",   "prepareDataDir",
                                                "stopForUpdate",  "killOthers",
                                                "swapFiles exe",  "startHelper",
                                                "finishSwap",     "addUninstallEntry",
                                                "addShortcut"};

TEST(DoInstall, StagesThenStopsThenSwaps) {
    RecordingSteps s;
    ASSERT_TRUE(doInstallWith(s, "/dl/exe"));
    EXPECT_EQ(s.log, kInstallOrder);
    EXPECT_EQ(s.hellos, 1);
}

TEST(DoInstall, APersistentTunnelStartsAgainOnceTheHelperAnswers) {
    RecordingSteps s;
    s.stopped.tunnel = true;
    // The first attempt goes unanswered, so the count of 2 below shows that the flow tried again
    // before going on.
    s.helloAnswersAt = 2;
    ASSERT_TRUE(doInstallWith(s, "/dl/exe"));
    auto want = kInstallOrder;
    // Index 8 of kInstallOrder is "finishSwap", so the tunnel is expected between "startHelper"
    // and "finishSwap".
    want.insert(want.begin() + 8, "startTunnel");
    EXPECT_EQ(s.log, want);
    EXPECT_EQ(s.hellos, 2);
}

TEST(DoInstall, WithoutElevationChangesNothing) {
    RecordingSteps s;
    s.isElevated = false;
    auto r = doInstallWith(s, "/dl/exe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "droits administrateur requis");
    // An empty log shows that elevation is checked before the first recorded step, even before the
    // folder is made.
    EXPECT_TRUE(s.log.empty());
}

TEST(DoInstall, RepairFromTheInstalledCopySwapsThePayloadOnly) {
    RecordingSteps s;
    s.same = true;
    ASSERT_TRUE(doInstallWith(s, "/p/exe"));
    auto want = kInstallOrder;
    // Erasing index 1 takes out "stageExe" and moves the rest up by one: "swapFiles exe" goes from
    // index 6 to 5, which is why the next line writes to 5. The two lines can't change places.
    want.erase(want.begin() + 1);
    want[5] = "swapFiles payload";
    EXPECT_EQ(s.log, want);
}

// Before the stop a failure only discards what was staged; after it, the files that were
// replaced go back and what was stopped starts again.
TEST(DoInstall, AFailureLeavesTheVersionItFound) {
    const std::vector<std::string> staged = {"makeInstallDir", "stageExe /dl/exe /p/exe",
                                             "stagePayload", "prepareDataDir"};
    // Expected log of a failure at the swap or later: the four staging steps, the stop, the kill
    // and the swap, then the tail with what the flow does to recover.
    auto upTo = [&](std::vector<std::string> tail) {
        std::vector<std::string> out = staged;
        out.insert(out.end(), {"stopForUpdate", "killOthers", "swapFiles exe"});
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    struct Case {
        std::string step;
        StoppedForUpdate stopped;
        std::string want;
        std::vector<std::string> log;
        // Attempts expected in all. It is 1 where the earlier helper was started again and
        // answered at once, and 0 where no helper was started with success.
        int hellos;
    };
    const StoppedForUpdate both{.helper = true, .tunnel = true}, none{};
    // The recovery depends on how far the flow came. Up to a failed stop, the staged files are
    // discarded and nothing is restarted. A failed swap also discards them, then restarts the
    // helper and the tunnel. A failed start of the new helper comes after a complete swap, so
    // restoreFiles must run first: the earlier helper has to start from its own files. A failure
    // of makeInstallDir, with nothing staged yet, needs no clean-up.
    const std::vector<Case> cases = {
        {"makeInstallDir", both, "makeInstallDir en échec", {"makeInstallDir"}, 0},
        {"stageExe /dl/exe /p/exe",
         both,
         "copie impossible : stageExe /dl/exe /p/exe en échec",
         {"makeInstallDir", "stageExe /dl/exe /p/exe", "discardStaged"},
         0},
        {"stagePayload",
         both,
         "stagePayload en échec",
         {"makeInstallDir", "stageExe /dl/exe /p/exe", "stagePayload", "discardStaged"},
         0},
        {"prepareDataDir",
         both,
         "dossier de données : prepareDataDir en échec",
         {"makeInstallDir", "stageExe /dl/exe /p/exe", "stagePayload", "prepareDataDir",
          "discardStaged"},
         0},
        {"stopForUpdate",
         both,
         "stopForUpdate en échec",
         {"makeInstallDir", "stageExe /dl/exe /p/exe", "stagePayload", "prepareDataDir",
          "stopForUpdate", "discardStaged"},
         0},
        {"swapFiles exe", both, "copie impossible : swapFiles exe en échec",
         upTo({"discardStaged", "restartPreviousHelper", "startTunnel"}), 1},
        {"startHelper", both, "service : startHelper en échec",
         upTo({"startHelper", "restoreFiles", "restartPreviousHelper", "startTunnel"}), 1},
        // A first installation has nothing to start again.
        {"startHelper", none, "service : startHelper en échec",
         upTo({"startHelper", "restoreFiles"}), 0},
    };
    // Each case gets its own steps object, because the log and the hello count only grow.
    for (const auto& c : cases) {
        RecordingSteps s;
        s.failing = {c.step};
        s.stopped = c.stopped;
        auto r = doInstallWith(s, "/dl/exe");
        ASSERT_FALSE(r) << c.step;
        EXPECT_EQ(r.error().text, c.want);
        EXPECT_EQ(s.log, c.log) << c.step;
        EXPECT_EQ(s.hellos, c.hellos) << c.step << ": the old helper is waited for";
    }
}

TEST(DoInstall, AFailedRestartOfTheOldHelperIsNotWaitedFor) {
    RecordingSteps s;
    // Three failures at once: the restore fails, yet the restart is still tried, and since it
    // fails too there is no helper to wait for. The error returned stays that of "startHelper",
    // not that of the recovery.
    s.failing = {"startHelper", "restartPreviousHelper", "restoreFiles"};
    auto r = doInstallWith(s, "/dl/exe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "service : startHelper en échec") << "the first failure is told";
    EXPECT_EQ(s.hellos, 0);
    EXPECT_EQ(s.log.back(), "restartPreviousHelper");
}

TEST(DoInstall, TheEntryAndTheShortcutMayFail) {
    RecordingSteps s;
    // Both come after the new helper is running, so their failure neither undoes the install nor
    // changes its result; the second is still tried when the first has failed.
    s.failing = {"addUninstallEntry", "addShortcut"};
    EXPECT_TRUE(doInstallWith(s, "/dl/exe"));
    EXPECT_EQ(s.log, kInstallOrder);
}

TEST(DoInstall, WaitsForHelloAtMostFortyTimes) {
    struct Case {
        int answeredAt, wantHellos;
        std::chrono::milliseconds wantSlept;
    };
    // The sums fit a pause of 250 ms after each unanswered attempt, the last one included: two
    // misses give 500 ms, and forty give 10000 ms.
    const std::vector<Case> cases = {
        {1, 1, std::chrono::milliseconds(0)},
        {3, 3, std::chrono::milliseconds(500)},
        {0, 40, std::chrono::milliseconds(10000)}, // never answered: the install goes on
    };
    for (const auto& c : cases) {
        RecordingSteps s;
        s.helloAnswersAt = c.answeredAt;
        ASSERT_TRUE(doInstallWith(s, "/dl/exe"));
        EXPECT_EQ(s.hellos, c.wantHellos);
        EXPECT_EQ(s.slept, c.wantSlept);
        // Reaching the last step shows that a helper that never answers does not cut the install
        // short.
        EXPECT_EQ(s.log.back(), "addShortcut");
    }
}

// "liftLeakBlock" stands before "removeDataDir" and must succeed before the flow gets there.
// "releaseDevice", "removeAutostart" and "removeUserData" are the user's steps, which drop out
// when userStepsHere() is false. "removeInstallDir" is last and its result is the result of the
// uninstall.
const std::vector<std::string> kUninstallOrder = {
    "releaseDevice",   "stopServices",         "liftLeakBlock", "killOthers",
    "removeAutostart", "removeUninstallEntry", "removeDataDir", "removeUserData",
    "removeShortcut",  "removeInstallDir /p"};

TEST(DoUninstall, RunsEveryStepInOrderAndIgnoresTheirFailures) {
    RecordingSteps s;
    ASSERT_TRUE(doUninstallWith(s));
    EXPECT_EQ(s.log, kUninstallOrder);

    RecordingSteps failing;
    // The range stops one short of the end to leave out "removeInstallDir /p", whose failure
    // counts. "liftLeakBlock" is taken out next because its failure ends the uninstall.
    // "killOthers" stays in the set without effect, as the fake can't fail it.
    failing.failing = {kUninstallOrder.begin(), kUninstallOrder.end() - 1};
    failing.failing.erase("liftLeakBlock");
    EXPECT_TRUE(doUninstallWith(failing));
    EXPECT_EQ(failing.log, kUninstallOrder);
}

TEST(DoUninstall, ALeakBlockThatCannotBeLiftedKeepsTheDataFolderAndTheProgram) {
    RecordingSteps s;
    s.failing = {"liftLeakBlock"};
    auto r = doUninstallWith(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "liftLeakBlock en échec");
    // With this as the last entry, neither killOthers nor any removal was reached; only the device
    // release and the service stop came before.
    EXPECT_EQ(s.log.back(), "liftLeakBlock");
}

TEST(DoUninstall, OnlyTheFinalStepAndElevationCount) {
    RecordingSteps s;
    s.failing = {"removeInstallDir /p"};
    auto r = doUninstallWith(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "removeInstallDir /p en échec");

    RecordingSteps user;
    user.isElevated = false;
    auto u = doUninstallWith(user);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().text, "droits administrateur requis");
    EXPECT_TRUE(user.log.empty());
}

TEST(DoUninstall, LeavesTheUserStepsToTheUsersProcess) {
    RecordingSteps s;
    s.userHere = false;
    ASSERT_TRUE(doUninstallWith(s));
    // The same list as kUninstallOrder without the three user steps, which uninstallFromUserWith
    // runs in the user's own process.
    EXPECT_EQ(s.log, (std::vector<std::string>{"stopServices", "liftLeakBlock", "killOthers",
                                               "removeUninstallEntry", "removeDataDir",
                                               "removeShortcut", "removeInstallDir /p"}));
}

// The package's files stay for its manager to remove; neither the user's steps nor the
// program's files are touched, and only the data folder's failure counts.
TEST(DoPackageCleanup, StopsAndCleansTheSystemButLeavesThePackagesFiles) {
    RecordingSteps s;
    ASSERT_TRUE(doPackageCleanupWith(s));
    EXPECT_EQ(s.log, (std::vector<std::string>{"stopServices", "liftLeakBlock", "killOthers",
                                               "removeDataDir"}));

    RecordingSteps failing;
    // The same object serves three runs and its log keeps growing, so only the results are checked
    // from here on.
    failing.failing = {"stopServices"};
    EXPECT_TRUE(doPackageCleanupWith(failing));
    failing.failing = {"removeDataDir"};
    EXPECT_FALSE(doPackageCleanupWith(failing));
    failing.failing = {"liftLeakBlock"};
    EXPECT_FALSE(doPackageCleanupWith(failing)) << "a block without its record could never go";

    RecordingSteps user;
    user.isElevated = false;
    EXPECT_FALSE(doPackageCleanupWith(user));
    EXPECT_TRUE(user.log.empty());
}

TEST(UninstallFromUser, UserStepsAroundTheElevatedCopy) {
    struct Case {
        // When false, the user steps are not run from here even after a successful uninstall, as
        // the first case shows.
        bool outside;
        // The exit code of the elevated copy, or an error when it could not be run. Only a value
        // of 0 lets the user steps follow.
        Result<uint32_t> code;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {false, 0u, {"elevate"}},
        {true, 0u, {"elevate", "releaseDevice", "removeAutostart", "removeUserData"}},
        // A failed or refused uninstall keeps the device, the user's settings and data.
        {true, 1u, {"elevate"}},
        {true, fail(std::string("refusé")), {"elevate"}},
    };
    for (const auto& c : cases) {
        RecordingSteps s;
        auto got = uninstallFromUserWith(s, c.outside, [&] {
            // Written into the same log as the steps, so the comparison also proves that the user
            // steps come after the elevated run.
            s.log.push_back("elevate");
            return c.code;
        });
        // Compares only whether there is a value. An exit code of 1 is still a value: it holds
        // back the user steps but is not turned into an error.
        EXPECT_EQ(got.has_value(), c.code.has_value());
        EXPECT_EQ(s.log, c.want);
    }
}

TEST(Repair, TextsOfEveryOutcome) {
    struct Case {
        bool elevated;
        Status install;
        // Used only when not elevated, just as install is used only when elevated.
        Result<uint32_t> elevatedRun;
        std::string want; // empty: success
    };
    // An exit code is shown as an unsigned number, so 4294967295, the largest uint32_t, must not
    // come out as -1. When the elevated run itself fails, its own text is dropped: a time-out and
    // a refusal give the same message.
    const std::vector<Case> cases = {
        {true, {}, 0u, ""},
        {true, fail(std::string("copie impossible : x")), 0u, "copie impossible : x"},
        {false, {}, 0u, ""},
        {false, {}, 1u, "L'installation a échoué (code 1)."},
        {false, {}, 4294967295u, "L'installation a échoué (code 4294967295)."},
        {false,
         {},
         fail(std::string("délai dépassé")),
         "L'installation nécessite l'autorisation administrateur."},
        {false,
         {},
         fail(std::string("L'opération a été annulée par l'utilisateur.")),
         "L'installation nécessite l'autorisation administrateur."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        RepairDeps d{.elevated = [&] { return c.elevated; },
                     .install =
                         [&](const std::string& exe) {
                             calls.push_back("install " + exe);
                             return c.install;
                         },
                     .runElevated =
                         [&](const std::string& exe, const std::string& params) {
                             calls.push_back("elevate " + exe + " " + params);
                             return c.elevatedRun;
                         }};
        auto r = repairWith(d, "/dl/exe");
        EXPECT_EQ(r ? "" : r.error().text, c.want);
        // Exactly one call is expected: an elevated process installs directly, any other starts
        // the given executable again with "--install".
        EXPECT_EQ(calls, std::vector<std::string>{c.elevated ? "install /dl/exe"
                                                             : "elevate /dl/exe --install"});
    }
}

} // namespace
} // namespace velmaro
