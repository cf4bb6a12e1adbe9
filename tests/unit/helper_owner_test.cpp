// Who may change the tunnel: the rule on a table of cases, the owner record on disk, and the
// helper refusing other sessions' commands without changing anything.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "helper/command_access.h"
#include "helper/helper.h"
#include "helper/helper_messages.h"
#include "helper/owner_store.h"
#include "helper_fakes.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

// Tests who may change the tunnel at three depths: the bare rule over a table of facts, the file
// that records the owner, and a complete Helper that gets commands tagged with a caller. The
// Helper tests run on the in-memory fakes but keep the configuration and the owner record as real
// files in a temporary folder, so a claim can be checked, damaged or removed from outside. An
// apply claims the tunnel, a remove releases it, and later commands are judged against that
// record. These three callers are shared by the tests: two ordinary sessions and one with the
// administrator flag.
const Caller alice{.identity = "uid:1000"};
const Caller bob{.identity = "uid:1001"};
const Caller root{.identity = "uid:0", .admin = true};

TEST(CommandAccessTest, WhoMayRunWhat) {
    // An absent record and an unreadable one are different states with opposite results: with
    // nothing stored or running, bob's apply would pass under an absent record but is refused
    // under a garbled one.
    const StoredOwner none{}, byAlice{.identity = "uid:1000"}, garbled{.unreadable = true};
    struct Case {
        const char* what;
        const char* cmd;
        Caller caller;
        StoredOwner owner;
        // Either of these alone keeps the owner's claim alive. With byAlice, bob's apply is
        // refused for false/true and allowed only for false/false.
        bool configApplied, tunnelRuns;
        bool allowed;
    };
    const Case cases[] = {
        {"the owner changes its tunnel", "down", alice, byAlice, true, true, true},
        {"another user applies nothing", "apply", bob, byAlice, true, true, false},
        {"nor starts it", "up", bob, byAlice, true, false, false},
        {"nor stops it", "down", bob, byAlice, true, true, false},
        {"nor removes it", "remove", bob, byAlice, true, false, false},
        {"a tunnel still running without its configuration", "apply", bob, byAlice, false, true,
         false},
        {"nothing of the owner's left", "apply", bob, byAlice, false, false, true},
        {"an administrator may", "remove", root, byAlice, true, true, true},
        {"the administrator flag counts, not the name", "down", Caller{.identity = "uid:0"},
         byAlice, true, true, false},
        {"the name must match whole", "down", Caller{.identity = "uid:10000"}, byAlice, true, true,
         false},
        {"hello is open", "hello", bob, byAlice, true, true, true},
        {"stats are open", "stats", bob, byAlice, true, true, true},
        {"an unknown command gets its own answer", "reboot", bob, byAlice, true, true, true},
        {"an unknown caller changes nothing, even on a free helper", "apply", Caller{}, none, false,
         false, false},
        {"an unknown caller may ask", "stats", Caller{}, byAlice, true, true, true},
        {"an unreadable record trusts nobody", "down", alice, garbled, true, true, false},
        {"even with nothing left", "apply", bob, garbled, false, false, false},
        {"but an administrator", "apply", root, garbled, true, true, true},
        {"no record, nothing running: anyone", "up", bob, none, true, false, true},
        {"no record, a tunnel running: administrators only", "down", bob, none, true, true, false},
    };
    for (const auto& c : cases) {
        // Both callbacks below raise this one counter, so it tells whether the rule looked at the
        // tunnel's state at all, whichever fact it asked for.
        int asked = 0;
        const CommandFacts facts{.command = c.cmd,
                                 .caller = c.caller,
                                 .owner = c.owner,
                                 .configApplied =
                                     [&] {
                                         ++asked;
                                         return c.configApplied;
                                     },
                                 .tunnelRuns =
                                     [&] {
                                         ++asked;
                                         return c.tunnelRuns;
                                     }};
        EXPECT_EQ(commandAllowed(facts), c.allowed) << c.what;
        // Administrators and commands that change nothing are decided without the state. For the
        // other rows the number of questions is left open and only the verdict is checked.
        if (c.caller.admin || !changesTunnel(c.cmd)) {
            EXPECT_EQ(asked, 0) << c.what << ": the tunnel's state is not needed";
        }
    }
}

class OwnerFileTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in the order they are declared: the path needs the folder, and the
    // store needs the path.
    std::string path = dir.file("velmarovpn.owner");
    std::shared_ptr<OwnerStore> store = ownerFile(path);
};

TEST_F(OwnerFileTest, RecordsOneIdentityAndTakesItAway) {
    EXPECT_EQ(store->load(), StoredOwner{}) << "none recorded";
    const std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    // The second name is saved over the first, so the exact comparison of the file also shows that
    // a save replaces the record and does not append to it.
    for (const std::string& who : {std::string("uid:1000"), sid}) {
        ASSERT_TRUE(store->save(who));
        EXPECT_EQ(readFile(path).value_or(""), who + "\n");
        EXPECT_EQ(ownerFile(path)->load(), StoredOwner{.identity = who}) << "read back afresh";
    }
    // Saving an empty identity is how a record is taken away; afterwards load reports no owner,
    // not an unreadable one.
    ASSERT_TRUE(store->save(""));
    EXPECT_EQ(store->load(), StoredOwner{});
    EXPECT_TRUE(store->save("")) << "nothing to take away is no failure";
    // Counts the folder's entries from the first to the end iterator. Zero means that the record
    // is gone and that the saves left no other file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.str()), {}), 0)
        << "no file left beside";
}

TEST_F(OwnerFileTest, ARecordThatIsNotOursTrustsNobody) {
    // A record is one line of at most 256 characters, ended by a bare newline. The texts break
    // this in turn: empty, no newline, a space, a second line, a carriage return, 257 characters,
    // and bytes outside ASCII.
    for (const std::string& text :
         {std::string(""), std::string("uid:1000"), std::string("uid 1000\n"),
          std::string("uid:1000\nuid:1001\n"), std::string("uid:1000\r\n"),
          std::string(257, 'u') + "\n", std::string("uid:\xc3\xa9\n")}) {
        ASSERT_TRUE(writeFile(path, text));
        EXPECT_EQ(store->load(), StoredOwner{.unreadable = true}) << text;
    }
    ASSERT_TRUE(writeFile(path, std::string(256, 'u') + "\n"));
    EXPECT_TRUE(store->load().identity) << "256 characters are still a name";
}

TEST_F(OwnerFileTest, OnlyNamesAreRecorded) {
    // The trailing newline is refused too: the store adds its own, so accepting one here would
    // write a record that load cannot accept.
    for (const char* bad : {"uid 1000", "uid:1000\n", "S-1-5\t", "uid:\xc3\xa9"}) {
        EXPECT_FALSE(store->save(bad)) << bad;
        EXPECT_FALSE(ownerInMemory()->save(bad)) << bad;
    }
    // A refused save must not touch the file: a half-written record would load as unreadable and
    // shut out ordinary users.
    EXPECT_EQ(store->load(), StoredOwner{});
}

// A helper whose configuration and owner record are files of a test folder.
class HelperOwnerTest : public ::testing::Test {
protected:
    HelperOwnerTest() {
        // Makes the fake library write each saved configuration to the path the helper is given as
        // its configuration file. Without this the configuration would live in memory only, and
        // the tests could not compare or delete it.
        tunnels->file = config;
        helper = makeHelper();
    }
    // Can be called again to imitate a restart: the new helper shares the services, the tunnel
    // library and both files with the old one, and only the leak blocker starts afresh.
    std::unique_ptr<Helper> makeHelper() {
        HelperDeps d;
        d.services = services;
        d.tunnels = tunnels;
        d.exePath = [] { return Result<std::string>("/opt/velmaro-vpn/velmaro-vpn"); };
        d.configFile = [this] { return config; };
        d.blocker = std::make_shared<FakeBlocker>();
        d.resolveEndpoint = literalEndpoint;
        d.clock = time.clock();
        d.owners = ownerFile(ownerPath);
        return std::make_unique<Helper>(std::move(d));
    }
    HelperResp as(const Caller& who, const std::string& cmd,
                  std::optional<TunnelParams> params = std::nullopt, bool persist = false) {
        // A command that yields no reply becomes an ordinary failed response with its own text, so
        // it cannot pass for a refusal.
        auto r = helper->handleInTurn(HelperReq{.Cmd = cmd, .Params = params, .Persist = persist},
                                      CommandTurn{.caller = who});
        return r.value_or(HelperResp{.Err = "no reply"});
    }
    // The owner as a new store over the same file reads it.
    std::optional<std::string> owner() { return ownerFile(ownerPath)->load().identity; }
    bool tunnelUp() { return helper->stats().Up; }

    TempDir dir;
    std::string config = dir.file("velmarovpn.conf.dpapi");
    std::string ownerPath = dir.file("velmarovpn.owner");
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<FakeTunnels> tunnels = std::make_shared<FakeTunnels>();
    FakeTime time;
    // Declared last, so destroyed first: its clock and configuration callbacks point into the
    // members above.
    std::unique_ptr<Helper> helper;
};

const HelperResp kRefused{.OK = false, .Err = kMsgOtherSession};

TEST_F(HelperOwnerTest, AnotherSessionChangesNothing) {
    ASSERT_TRUE(as(alice, "apply", validParams()).OK);
    ASSERT_TRUE(as(alice, "up").OK);
    const std::string stored = readFile(config).value_or("");
    // A missing file also reads as an empty string here, so without this check the comparisons
    // below could match two absent files.
    ASSERT_FALSE(stored.empty());
    // These parameters are valid but differ from the stored ones, so an apply that slipped through
    // would show in the file.
    TunnelParams theirs = validParams();
    theirs.Endpoint = "198.18.0.99:51820";
    theirs.Allowed = "0.0.0.0/0";
    struct Case {
        const char* cmd;
        std::optional<TunnelParams> params;
        bool persist;
    };
    const Case cases[] = {{"apply", theirs, false},      {"apply", std::nullopt, false},
                          {"up", std::nullopt, true},    {"up", std::nullopt, false},
                          {"down", std::nullopt, false}, {"remove", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        // Drops what alice's own commands and the previous case logged, so that the counts below
        // belong to this command alone.
        services->log.clear();
        EXPECT_EQ(as(bob, c.cmd, c.params, c.persist), kRefused);
        EXPECT_EQ(readFile(config).value_or(""), stored);
        EXPECT_EQ(owner(), alice.identity);
        EXPECT_TRUE(tunnelUp());
        // Alice started without persist, so bob's persistent "up" would flip this flag if it ran.
        // The lookup throws if the service has been deleted.
        EXPECT_FALSE(services->services.at("WireGuardTunnel$velmarovpn").spec.autoStart);
        // Opening and querying are not listed, because reading the state is no change.
        for (const char* change : {"create WireGuardTunnel$velmarovpn", "start", "stop", "delete"})
            EXPECT_EQ(services->count(change), 0u) << change;
    }
    EXPECT_EQ(as(bob, "hello").Version, "1.0.8");
    const auto stats = as(bob, "stats");
    ASSERT_TRUE(stats.Stats);
    EXPECT_TRUE(stats.Stats->Up);
    EXPECT_TRUE(as(alice, "down").OK) << "the owner still may";
}

TEST_F(HelperOwnerTest, TheOwnerOutlivesTheHelper) {
    ASSERT_TRUE(as(alice, "apply", validParams()).OK);
    // The new helper has seen no apply; it can know alice only from the record on disk.
    helper = makeHelper();
    EXPECT_EQ(as(bob, "up"), kRefused);
    EXPECT_TRUE(as(alice, "up").OK);
}

TEST_F(HelperOwnerTest, RemoveFreesTheTunnelForAnySession) {
    // The first pass removes as the owner, the second as an administrator.
    for (const Caller& remover : {alice, root}) {
        SCOPED_TRACE(remover.identity);
        ASSERT_TRUE(as(alice, "apply", validParams()).OK);
        ASSERT_TRUE(as(alice, "up").OK);
        ASSERT_TRUE(as(remover, "remove").OK);
        EXPECT_FALSE(owner());
        EXPECT_FALSE(std::filesystem::exists(ownerPath));
        ASSERT_TRUE(as(bob, "apply", validParams()).OK);
        EXPECT_EQ(owner(), bob.identity);
        // Leaves the tunnel free again; otherwise alice's apply in the second pass would be
        // refused.
        ASSERT_TRUE(as(bob, "remove").OK);
    }
}

TEST_F(HelperOwnerTest, AnAdministratorActsOnAnyTunnelAndItsApplyTakesIt) {
    ASSERT_TRUE(as(alice, "apply", validParams()).OK);
    ASSERT_TRUE(as(alice, "up").OK);
    EXPECT_TRUE(as(root, "down").OK);
    EXPECT_TRUE(as(root, "up", std::nullopt, true).OK);
    EXPECT_EQ(owner(), alice.identity) << "starting and stopping leave the owner";
    ASSERT_TRUE(as(root, "apply", validParams()).OK);
    EXPECT_EQ(owner(), root.identity);
    EXPECT_EQ(as(alice, "down"), kRefused);
}

TEST_F(HelperOwnerTest, AFreeHelperTakesTheFirstSessionsApply) {
    ASSERT_TRUE(as(bob, "apply", validParams()).OK);
    EXPECT_EQ(owner(), bob.identity);
    // Nothing is running yet: bob's stored configuration is enough to hold the tunnel.
    EXPECT_EQ(as(alice, "apply", validParams()), kRefused);
    // A record left without its configuration, nothing running: nothing of bob's is left.
    ASSERT_TRUE(removeFile(config));
    ASSERT_TRUE(as(alice, "apply", validParams()).OK);
    EXPECT_EQ(owner(), alice.identity);
}

TEST_F(HelperOwnerTest, AnApplyThatStoresNothingKeepsTheOwner) {
    TunnelParams bad = validParams();
    bad.Address = "10.66.0.7/24";
    EXPECT_EQ(as(bob, "apply", bad).Err, "adresse invalide");
    EXPECT_FALSE(owner()) << "nothing stored, nobody recorded";
    ASSERT_TRUE(as(alice, "apply", validParams()).OK);
    // Root passes the access rule, so this failure comes from the parameters, and the owner must
    // not change before the configuration is stored.
    EXPECT_EQ(as(root, "apply", bad).Err, "adresse invalide");
    EXPECT_EQ(owner(), alice.identity);
    // Now the parameters are valid and the failure comes later, from the save itself.
    tunnels->saveError = Error("Permission denied");
    EXPECT_EQ(as(root, "apply", validParams()).Err, "Permission denied");
    EXPECT_EQ(owner(), alice.identity);
}

TEST_F(HelperOwnerTest, AConfigurationThatNobodyOwns) {
    // Stored by the helper itself (or before owners were recorded): free while stopped, and
    // whoever starts it takes it.
    ASSERT_TRUE(helper->handle("apply", validParams(), false).OK);
    EXPECT_FALSE(owner());
    ASSERT_TRUE(as(bob, "up").OK);
    EXPECT_EQ(owner(), bob.identity);
    EXPECT_EQ(as(alice, "down"), kRefused);
    // Running with nobody recorded: administrators only.
    ASSERT_TRUE(helper->handle("apply", validParams(), false).OK);
    // The apply without a caller also took bob's name off the record while his tunnel kept
    // running.
    EXPECT_FALSE(owner());
    EXPECT_EQ(as(bob, "down"), kRefused);
    EXPECT_TRUE(as(root, "down").OK);
}

TEST_F(HelperOwnerTest, AnUnreadableRecordLeavesTheTunnelToAdministrators) {
    ASSERT_TRUE(as(alice, "apply", validParams()).OK);
    // The name is alice's own, but the final newline is missing, which makes the whole record
    // unreadable.
    ASSERT_TRUE(writeFile(ownerPath, "uid:1000"));
    EXPECT_EQ(as(alice, "up"), kRefused);
    // An administrator's apply writes a new record, which ends the unreadable state.
    ASSERT_TRUE(as(root, "apply", validParams()).OK);
    EXPECT_EQ(owner(), root.identity);
}

TEST_F(HelperOwnerTest, AnUnknownCallerChangesNothing) {
    // The helper is free and the parameters are valid, so only the missing identity can cause the
    // refusal.
    for (const char* cmd : {"apply", "up", "down", "remove"})
        EXPECT_EQ(as(Caller{}, cmd, validParams()), kRefused) << cmd;
    EXPECT_TRUE(as(Caller{}, "hello").OK);
    EXPECT_FALSE(std::filesystem::exists(config));
}

} // namespace
} // namespace velmaro::test
