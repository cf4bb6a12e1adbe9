// The helper's leak block around the tunnel service: when it is put in place, kept and lifted.
#include <gtest/gtest.h>

#include "core/files.h"
#include "helper/helper.h"
#include "helper/helper_messages.h"
#include "helper_fakes.h"
#include "test_util.h"
#include "tunnel/machine_dir.h"

namespace velmaro::test {
namespace {

constexpr char kFullText[] =
    "[Interface]\nPrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
    "Address = 10.66.0.2/32\nDNS = 10.66.0.1\n\n[Peer]\n"
    "PublicKey = BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=\n"
    "AllowedIPs = 0.0.0.0/0\nEndpoint = ENDPOINT\n";

// Runs a Helper on fake services, tunnels and blocker, so that each test can script failures and
// read back what was done. Tests store a configuration, send commands through run() and compare
// the order of steps().
class HelperBlockTest : public ::testing::Test {
protected:
    HelperBlockTest() {
        // Block changes go into the services' log, so a single list shows their order relative to
        // the tunnel service's steps.
        blocker->onChange = [this](const std::string& what) { services->record(what); };
        HelperDeps d;
        d.services = services;
        d.tunnels = tunnels;
        d.exePath = [] { return Result<std::string>("/opt/velmaro-vpn/velmaro-vpn"); };
        d.configFile = [this] { return config; };
        d.blocker = blocker;
        // resolverDown is read at each call, so a test can switch the resolver off after the
        // helper was built.
        d.resolveEndpoint = [this](const std::string& e) {
            ++resolutions;
            return resolverDown ? fail(std::string("résolution impossible")) : literalEndpoint(e);
        };
        d.clock = time.clock();
        helper = std::make_unique<Helper>(std::move(d));
    }
    // Stores a full tunnel to `endpoint` (or, with an empty one, the fakes' split tunnel).
    void store(const std::string& endpoint = "198.18.0.1:51820") {
        // The file holds only a marker text. The configuration itself goes into tunnels->saved
        // below.
        ASSERT_TRUE(writeFile(config, "sealed", 0600));
        if (endpoint.empty()) {
            tunnels->saved.reset();
            return;
        }
        std::string text = kFullText;
        text.replace(text.find("ENDPOINT"), 8, endpoint);
        tunnels->saved = *parseWgQuick(text, "velmarovpn");
    }
    HelperResp run(const std::string& cmd, bool persist = false) {
        return helper->handle(cmd, std::nullopt, persist);
    }
    // The service manager's and the blocker's steps in the order they happened.
    std::vector<std::string> steps() {
        // Clears the log as it reads, so each call returns only the steps since the previous one.
        // Some tests call it just to drop the steps of their preparation.
        std::vector<std::string> out;
        for (auto& s : services->log)
            if (s == "create velmaro-vpn" || s.starts_with("block") || s == "stop" ||
                s == "delete" || s == "start" || s.starts_with("create"))
                out.push_back(s.starts_with("create") ? "create" : s);
        services->log.clear();
        return out;
    }

    TempDir dir;
    // Built from dir, which must therefore be declared before it.
    std::string config = dir.file("velmarovpn.conf.dpapi");
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<FakeTunnels> tunnels = std::make_shared<FakeTunnels>();
    std::shared_ptr<FakeBlocker> blocker = std::make_shared<FakeBlocker>();
    bool resolverDown = false;
    int resolutions = 0;
    FakeTime time;
    // Declared last so that it is destroyed first: its callbacks use the members above.
    std::unique_ptr<Helper> helper;
};

using Steps = std::vector<std::string>;

TEST_F(HelperBlockTest, AFullTunnelIsBlockedBeforeItStartsAndUntilItIsGone) {
    store();
    ASSERT_TRUE(run("up", true).OK);
    // The block comes before the service even exists, so there is no moment when the tunnel starts
    // without it.
    EXPECT_EQ(steps(), (Steps{"block apply", "create", "start"}));
    ASSERT_TRUE(blocker->inForce);
    EXPECT_EQ(blocker->inForce->endpoints, Steps{"198.18.0.1:51820"});
    EXPECT_EQ(blocker->inForce->fwmark, 51820u);
    EXPECT_TRUE(blocker->inForce->persist);
    EXPECT_TRUE(helper->stats().Blocked);

    ASSERT_TRUE(run("down").OK);
    EXPECT_EQ(steps(), (Steps{"stop", "delete", "block lift"})) << "lifted once the tunnel is gone";
    EXPECT_FALSE(blocker->inForce);
    EXPECT_FALSE(helper->stats().Blocked);
}

TEST_F(HelperBlockTest, AnUpOverARunningTunnelReplacesTheBlockWithoutLiftingIt) {
    store();
    ASSERT_TRUE(run("up").OK);
    steps();
    // A different address shows that the block in force was really replaced and not just left in
    // place.
    store("198.18.0.9:51820");
    ASSERT_TRUE(run("up").OK);
    // No "block lift" between the two tunnels: lifting it there would let traffic out unprotected
    // during the change.
    EXPECT_EQ(steps(), (Steps{"stop", "delete", "block apply", "create", "start"}));
    EXPECT_EQ(blocker->inForce->endpoints, Steps{"198.18.0.9:51820"});
}

TEST_F(HelperBlockTest, ASplitTunnelLiftsTheBlockAndGetsNone) {
    store("");
    ASSERT_TRUE(run("up").OK);
    EXPECT_EQ(steps(), (Steps{"create", "start"})) << "no block, nothing to lift";
    store();
    ASSERT_TRUE(run("up").OK);
    steps();
    store("");
    ASSERT_TRUE(run("up").OK);
    // The old block goes only after the old tunnel is deleted, and before the split tunnel is
    // created.
    EXPECT_EQ(steps(), (Steps{"stop", "delete", "block lift", "create", "start"}));
    EXPECT_FALSE(blocker->inForce);
}

TEST_F(HelperBlockTest, AFailedStartKeepsOnlyABlockThatWasAlreadyInForce) {
    store();
    // The block is applied before the start fails, so the helper has to take it away again.
    services->startError = Error("accès refusé");
    EXPECT_FALSE(run("up").OK);
    EXPECT_FALSE(blocker->inForce) << "a first start that failed protected nothing";

    services->startError.reset();
    ASSERT_TRUE(run("up").OK);
    // The block of the successful up is now in force, which is what separates this failure from
    // the first one.
    services->startError = Error("accès refusé");
    EXPECT_FALSE(run("up").OK);
    EXPECT_TRUE(blocker->inForce) << "a reconnection that fails keeps the traffic blocked";
    EXPECT_TRUE(helper->stats().Blocked);
}

TEST_F(HelperBlockTest, WithoutAResolverTheBlockInForceGivesTheAddress) {
    store("fr1.velmaro.example:51820");
    resolverDown = true;
    EXPECT_FALSE(run("up").OK) << "no address known for the name";
    // The address is looked up before any other step, so a failed lookup leaves the machine as it
    // was.
    EXPECT_TRUE(steps().empty()) << "nothing was stopped or blocked";

    blocker->inForce = LeakBlockPlan{.device = "velmarovpn",
                                     .endpointHost = "fr1.velmaro.example",
                                     .endpoints = {"203.0.113.5:51820"}};
    ASSERT_TRUE(run("up").OK);
    EXPECT_EQ(blocker->inForce->endpoints, Steps{"203.0.113.5:51820"});

    // Only the recorded host changes. The address and port would still fit, so the host comparison
    // alone must refuse them.
    blocker->inForce->endpointHost = "fr2.velmaro.example";
    EXPECT_FALSE(run("up").OK) << "another server's address is not this one's";
}

TEST_F(HelperBlockTest, ABlockThatCannotBeMadeFailsTheUp) {
    store();
    blocker->applyError = Error("nftables : indisponible");
    auto r = run("up");
    EXPECT_EQ(r.Err, std::string(kMsgBlockFailedPrefix) + " : nftables : indisponible");
    // The failed block ends the command before the service is started.
    EXPECT_EQ(services->count("start"), 0u) << "a full tunnel never starts unprotected";
}

TEST_F(HelperBlockTest, DownAndRemoveReportABlockThatStays) {
    // There is a block but no tunnel: down and remove must still try to lift it, and must pass on
    // the failure.
    blocker->inForce = LeakBlockPlan{.device = "velmarovpn"};
    blocker->liftError = Error("nftables : occupé");
    EXPECT_EQ(run("down").Err, std::string(kMsgUnblockFailedPrefix) + " : nftables : occupé");
    EXPECT_FALSE(run("remove").OK);
    // A remove that failed can be sent again, and succeeds once the block can be lifted.
    blocker->liftError.reset();
    EXPECT_TRUE(run("remove").OK);
    EXPECT_FALSE(blocker->inForce);
}

TEST_F(HelperBlockTest, PersistChangesTheRunningTunnelAndItsBlock) {
    EXPECT_TRUE(run("persist", true).OK) << "no tunnel: the next up carries it";
    EXPECT_EQ(services->count("auto start"), 0u);

    store();
    ASSERT_TRUE(run("up").OK);
    ASSERT_TRUE(run("persist", true).OK);
    // The setting has to reach both the service, which decides whether the tunnel starts at boot,
    // and the block, which must last as long.
    EXPECT_TRUE(services->services[tunnelServiceName()].spec.autoStart);
    EXPECT_TRUE(blocker->inForce->persist) << "the block stays through the helper's stop";
    ASSERT_TRUE(run("persist", false).OK);
    EXPECT_FALSE(services->services[tunnelServiceName()].spec.autoStart);
    EXPECT_FALSE(blocker->inForce->persist);
    EXPECT_EQ(services->count("stop"), 0u) << "the tunnel was not restarted";
}

TEST_F(HelperBlockTest, StartAndStopOfTheHelperKeepTheBlockOnlyForATunnelThatNeedsIt) {
    // At the helper's start the block stays if the tunnel is persistent or running; at its stop,
    // only if it is persistent. The third case shows the difference: running but not persistent,
    // it is kept at start and lifted at stop.
    struct Case {
        bool persist;
        bool running;
        bool keptAtStart;
        bool keptAtStop;
    } cases[] = {
        {true, true, true, true},
        {true, false, true, true}, // comes back at boot: blocked before it starts
        {false, true, true, false},
        {false, false, false, false}, // a dead tunnel's leftover
    };
    for (auto& c : cases) {
        blocker->inForce = LeakBlockPlan{.device = "velmarovpn", .persist = c.persist};
        // Forgets the service of the previous case, which would otherwise still count as running.
        services->services.clear();
        if (c.running)
            services->services[tunnelServiceName()].started = true;
        helper->resumeLeakBlock();
        EXPECT_EQ(blocker->inForce.has_value(), c.keptAtStart) << c.persist << c.running;
        // Put back because resumeLeakBlock() may have lifted it, and the stop has to be judged on
        // its own.
        blocker->inForce = LeakBlockPlan{.device = "velmarovpn", .persist = c.persist};
        helper->releaseLeakBlock();
        EXPECT_EQ(blocker->inForce.has_value(), c.keptAtStop) << c.persist << c.running;
    }
}

} // namespace
} // namespace velmaro::test
