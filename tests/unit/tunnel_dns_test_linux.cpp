/*
 * Tests how the tunnel takes over name resolution on Linux and hands it back. Two table-driven
 * tests cover the decisions: which method a set of facts leads to, and whether a resolver file
 * goes through resolved. The fixture tests then run TunnelDns on a temporary folder: apply()
 * writes the tunnel's servers, keep() puts them back after a foreign write, and NetRecord keeps on
 * disk what an undo needs. The end is reached either through the live record or by parsing the
 * file on disk and calling restoreDns(), as after a crash. A last test loads a record with fewer
 * keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/files.h"
#include "test_util.h"
#include "tunnel/dns_linux.h"
#include "tunnel/net_record_linux.h"
#include "tunnel/resolver_file_linux.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;
using Kind = ResolverFileState::Kind;

// The choice is made from the facts alone, so no case touches the machine. Order matters where
// several facts hold: the namespace's file beats resolved, and resolved beats resolvconf. With no
// usable tool the answer falls back to the resolver file itself.
TEST(TunnelDnsChoice, FirstMatchWins) {
    // Resolvectl is wanted only with all three facts together. Cases further down leave out the
    // running service or the file's link to it, and each then expects ResolverFile.
    const DnsFacts resolvedInCharge{.resolvedRunning = true,
                                    .resolverFileAtResolved = true,
                                    .resolvectl = "/usr/bin/resolvectl"};
    struct Case {
        const char* what;
        DnsFacts facts;
        DnsMethod want;
    } cases[] = {
        {"nothing there", {}, DnsMethod::ResolverFile},
        {"the namespace's own file before all",
         {.netnsFile = "/etc/netns/x/resolv.conf",
          .resolvedRunning = true,
          .resolverFileAtResolved = true,
          .resolvectl = "/usr/bin/resolvectl",
          .resolvconf = "/usr/sbin/resolvconf"},
         DnsMethod::NetnsFile},
        {"resolved consulted", resolvedInCharge, DnsMethod::Resolvectl},
        {"resolved consulted, resolvconf too",
         {.resolvedRunning = true,
          .resolverFileAtResolved = true,
          .resolvectl = "/usr/bin/resolvectl",
          .resolvconf = "/usr/sbin/resolvconf"},
         DnsMethod::Resolvectl},
        {"resolved runs but the file is NetworkManager's",
         {.resolvedRunning = true, .resolvectl = "/usr/bin/resolvectl"},
         DnsMethod::ResolverFile},
        {"resolved stopped, the link still there",
         {.resolverFileAtResolved = true, .resolvectl = "/usr/bin/resolvectl"},
         DnsMethod::ResolverFile},
        {"resolvconf", {.resolvconf = "/usr/sbin/resolvconf"}, DnsMethod::Resolvconf},
        {"resolved's resolvconf alias where resolved is not consulted",
         {.resolvedRunning = true,
          .resolvectl = "/usr/bin/resolvectl",
          .resolvconf = "/usr/sbin/resolvconf",
          .resolvconfIsResolvectl = true},
         DnsMethod::ResolverFile},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseDnsMethod(c.facts), c.want) << c.what;
}

// "../" enough times to climb from `folder` to the root.
std::string upToRoot(const std::string& folder) {
    // A folder "/tmp/ab" has the relative parts "tmp" and "ab" and gives "../../". A trailing
    // slash yields an empty part, which must not add a step.
    std::string up;
    for (const auto& part : fs::path(folder).relative_path())
        if (!part.empty())
            up += "../";
    return up;
}

// A link is judged by where it leads, a plain file by its nameserver lines. The stub address
// counts when it is the first server; listed second, behind a router, it does not.
TEST(TunnelDnsChoice, ResolvedIsConsultedThroughItsFilesOrItsStub) {
    test::TempDir dir;
    const std::string file = dir.file("resolv.conf");
    struct Case {
        const char* what;
        std::string link; // a symbolic link of this target, else a file of `content`
        std::string content;
        bool want;
    } cases[] = {
        {"link to the stub file", "/run/systemd/resolve/stub-resolv.conf", "", true},
        {"link to its full list", "/run/systemd/resolve/resolv.conf", "", true},
        {"relative link", upToRoot(dir.str()) + "run/systemd/resolve/stub-resolv.conf", "", true},
        {"link through /var/run", "/var/run/systemd/resolve/stub-resolv.conf", "", true},
        {"link to resolvconf's file", "/run/resolvconf/resolv.conf", "", false},
        {"link to NetworkManager's file", "/run/NetworkManager/resolv.conf", "", false},
        {"file naming the stub", "", "# managed\nsearch lan\nnameserver 127.0.0.53\n", true},
        {"file naming the stub second", "", "nameserver 192.168.1.1\nnameserver 127.0.0.53\n",
         false},
        {"file of the router", "", "nameserver 192.168.1.1\n", false},
        {"no file", "", "", false},
    };
    for (const auto& c : cases) {
        // Every case reuses one path, and create_symlink() fails on an existing name. remove()
        // takes away a link rather than its target, and an absent file is no error, which the
        // first pass relies on. A case with neither link nor content leaves the path absent.
        fs::remove(file);
        if (!c.link.empty()) {
            fs::create_symlink(c.link, file);
        } else if (!c.content.empty()) {
            ASSERT_TRUE(writeFile(file, c.content, 0644));
        }
        EXPECT_EQ(pointsAtResolved(file), c.want) << c.what;
    }
}

// A temporary folder standing for /etc: its resolv.conf and the runner's record beside it.
class ResolverFileTest : public ::testing::Test {
protected:
    // Members are initialised in this order: dir must come before the two paths made from it, and
    // path before facts. The text in `ours` lists the same servers in the same order as `servers`,
    // so the two must be changed together.
    const std::vector<std::string> servers{"10.66.0.1", "10.66.0.2"};
    const std::string ours = "nameserver 10.66.0.1\nnameserver 10.66.0.2\n";
    test::TempDir dir;
    const std::string path = dir.file("resolv.conf");
    const std::string recordPath = dir.file("tunnel.net");
    // Only the file's place is set. With no tool, service or namespace file named, the choice
    // falls to ResolverFile, the method most of these tests exercise.
    const DnsFacts facts{.resolverFile = path};

    // A failed read is reported but does not stop the test; the default state returned then is the
    // same value the cases use for "no file".
    ResolverFileState now() const {
        auto s = readResolverFile(path);
        EXPECT_TRUE(s) << (s ? "" : s.error().text);
        return s ? *s : ResolverFileState{};
    }
    // ASSERT_TRUE needs a void function and returns from put() alone, so a caller goes on after a
    // failed write, with the failure already counted.
    void put(const ResolverFileState& s) const { ASSERT_TRUE(writeResolverFile(path, s)); }
    // What a runner that died would leave to the helper: the record on the disk, nothing else.
    NetChanges recorded() const {
        // Parsed from the file and never taken from a live NetRecord, so a change that was not
        // written out before the "death" shows up as a failed restore.
        auto text = readFile(recordPath);
        EXPECT_TRUE(text);
        auto c = netChangesFromJson(text ? *text : "");
        EXPECT_TRUE(c);
        return c ? *c : NetChanges{};
    }
    // The folder's entries other than the record: no file written beside stays behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.str()))
            if (e.path().filename() != "tunnel.net")
                names.push_back(e.path().filename().string());
        // directory_iterator gives no particular order; sorting lets two listings be compared as
        // vectors.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits up to two seconds but returns as soon as an event arrives, so only a missed change
    // costs the full time.
    static bool readableSoon(int fd) {
        pollfd p{.fd = fd, .events = POLLIN};
        return ::poll(&p, 1, 2000) == 1;
    }
};

// The mode is 0640, not the 0644 that a record without a mode loads with, so the file's own mode
// has to be carried through the record.
const ResolverFileState kNetworkManagers{
    .kind = Kind::File,
    .text = "# Generated by NetworkManager\nnameserver 192.168.1.1\n",
    .mode = 0640};

// Each way the file may be before the tunnel, ended by the runner itself or, after its death,
// by whoever reads its record.
TEST_F(ResolverFileTest, ComesBackExactlyAsItWas) {
    // The target of the relative link "victim" below, which resolves beside resolv.conf. Its text
    // is checked during and after the tunnel to show that the link was replaced and not followed.
    const std::string victim = dir.file("victim");
    struct Case {
        const char* what;
        ResolverFileState before;
    } cases[] = {
        {"a file", kNetworkManagers},
        {"a link to another file", {.kind = Kind::Link, .text = "victim"}},
        {"a link to nowhere", {.kind = Kind::Link, .text = "/run/NetworkManager/gone.conf"}},
        {"no file", {}},
    };
    for (const auto& c : cases) {
        for (bool died : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (died ? ", runner died" : ", runner ended"));
            ASSERT_TRUE(writeFile(victim, "# the link's target\n", 0600));
            put(c.before);
            // Taken once the starting state is in place, so in the "no file" case resolv.conf is
            // missing from the list and must be missing again at the end.
            const auto entriesBefore = entries();
            {
                // The inner block destroys dns and then record before the final comparisons, so
                // these also cover whatever the destructors leave behind.
                NetRecord record(recordPath);
                TunnelDns dns(record);
                ASSERT_TRUE(dns.apply("velmarovpn", servers, facts));
                // The same plain file is expected whatever stood there before, even where the path
                // was a link.
                EXPECT_EQ(now(), (ResolverFileState{.kind = Kind::File, .text = ours}));
                EXPECT_EQ(*readFile(victim), "# the link's target\n") << "written through a link";
                // The two ways to the same end: restoreDns() gets nothing but the parsed record,
                // while undo() works from the live object.
                if (died)
                    ASSERT_TRUE(restoreDns(recorded()));
                else
                    ASSERT_TRUE(record.undo());
            }
            EXPECT_EQ(now(), c.before);
            EXPECT_EQ(*readFile(victim), "# the link's target\n");
            EXPECT_EQ(entries(), entriesBefore);
        }
    }
}

// Another program writes its own while the tunnel runs: ours is put back, and at the end
// (here after the runner's death) the other program's newest file comes back.
TEST_F(ResolverFileTest, KeepsOursAndGivesBackTheNewestForeignFile) {
    const ResolverFileState renewal{.kind = Kind::File, .text = "nameserver 192.168.1.254\n"};
    // Each case changes the file by another route, since a watch that notices writes in place
    // could still miss a rename, a new link or a deletion. `foreign` is the state that must come
    // back at the end.
    struct Case {
        const char* what;
        std::function<void()> rewrite;
        ResolverFileState foreign;
    } cases[] = {
        {"in place", [&] { ASSERT_TRUE(writeFile(path, renewal.text, 0644)); }, renewal},
        {"replaced by rename",
         [&] {
             ASSERT_TRUE(writeFile(path + ".tmp", kNetworkManagers.text, 0640));
             ASSERT_TRUE(renameReplace(path + ".tmp", path));
         },
         kNetworkManagers},
        {"replaced by a link",
         [&] {
             fs::create_symlink("/run/NetworkManager/resolv.conf", path + ".tmp");
             ASSERT_TRUE(renameReplace(path + ".tmp", path));
         },
         {.kind = Kind::Link, .text = "/run/NetworkManager/resolv.conf"}},
        {"deleted", [&] { fs::remove(path); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(kNetworkManagers);
        NetRecord record(recordPath);
        TunnelDns dns(record);
        ASSERT_TRUE(dns.apply("velmarovpn", servers, facts));
        ASSERT_GE(dns.watchFd(), 0);
        // Takes in the events of apply()'s own write. Left unread, they would make the descriptor
        // readable and the check after rewrite() would pass without any foreign change.
        dns.keep();

        c.rewrite();
        EXPECT_TRUE(readableSoon(dns.watchFd())) << "the watch did not see it";
        // This call has two effects checked below: our text is back in the file, and the record
        // now holds the foreign state in place of kNetworkManagers.
        dns.keep();
        EXPECT_EQ(now(), (ResolverFileState{.kind = Kind::File, .text = ours}));
        ASSERT_TRUE(restoreDns(recorded()));
        EXPECT_EQ(now(), c.foreign);
        // The next case starts with no record on the disk, as the first one did.
        fs::remove(recordPath);
    }
}

TEST_F(ResolverFileTest, TheWatchStaysQuietWhileNothingChanges) {
    put(kNetworkManagers);
    NetRecord record(recordPath);
    TunnelDns dns(record);
    ASSERT_TRUE(dns.apply("velmarovpn", servers, facts));
    dns.keep(); // reads away the events of our own write
    ASSERT_TRUE(writeFile(dir.file("hosts"), "127.0.0.1 localhost\n", 0644));
    dns.keep(); // another file of the folder
    // A short wait that must run out: poll() returns 0 on timeout. If keep() rewrote an unchanged
    // file, its own write would raise a new event and the watch would never settle.
    pollfd p{.fd = dns.watchFd(), .events = POLLIN};
    EXPECT_EQ(::poll(&p, 1, 100), 0);
    EXPECT_EQ(now().text, ours);
}

// After the runner's death nobody watches: a file written since then is the other program's
// wish and stays, while ours would have been taken back.
TEST_F(ResolverFileTest, AFileWrittenAfterTheRunnerDiedStays) {
    put(kNetworkManagers);
    {
        // Leaving the block without undo() stands for the runner's death: the record stays on the
        // disk for recorded() to read.
        NetRecord record(recordPath);
        TunnelDns dns(record);
        ASSERT_TRUE(dns.apply("velmarovpn", servers, facts));
    }
    const ResolverFileState later{.kind = Kind::File, .text = "nameserver 192.168.7.1\n"};
    put(later);
    // Leaving the newer file alone counts as success, not as a failed restore.
    ASSERT_TRUE(restoreDns(recorded()));
    EXPECT_EQ(now(), later);
}

// A directory in the file's place can be neither saved nor replaced as a resolver file, so apply()
// must report failure and leave it standing.
TEST_F(ResolverFileTest, ANameThatIsNoFileFailsTheStart) {
    fs::create_directory(path);
    NetRecord record(recordPath);
    TunnelDns dns(record);
    EXPECT_FALSE(dns.apply("velmarovpn", servers, facts));
    EXPECT_TRUE(fs::is_directory(path));
}

// resolved must route every name to the tunnel's servers, or queries still leave elsewhere.
TEST_F(ResolverFileTest, AFailedRoutingDomainFailsTheStart) {
    const std::string calls = dir.file("calls");
    const std::string tool = dir.file("resolvectl");
    ASSERT_TRUE(writeFile(tool,
                          "#!/bin/sh\necho \"$*\" >>'" + calls +
                              "'\n[ \"$1\" = domain ] && { echo refused >&2; exit 1; }\nexit 0\n",
                          0755));
    put(kNetworkManagers);
    NetRecord record(recordPath);
    TunnelDns dns(record);
    const DnsFacts resolved{.resolverFile = path,
                            .resolvedRunning = true,
                            .resolverFileAtResolved = true,
                            .resolvectl = tool};
    auto r = dns.apply("velmarovpn", servers, resolved);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("refused"), std::string::npos) << r.error().text;
    // The exact text fixes the order, servers first and then the routing domain "~.", which stands
    // for all names. It also shows that apply() runs no revert of its own after the failure.
    EXPECT_EQ(*readFile(calls), "dns velmarovpn 10.66.0.1 10.66.0.2\ndomain velmarovpn ~.\n");
    EXPECT_EQ(recorded().dnsMethod, "resolvectl") << "the revert must still be recorded";
    EXPECT_EQ(now(), kNetworkManagers);
}

// A record of the version before the resolver file: it loads, and what it holds comes back.
TEST(TunnelDnsRecord, ARecordOfTheEarlierVersionLoads) {
    // The keys for the previous link, the mode and the written text are absent here. They must
    // load as no link, 0644 and empty text, and must not make the record unreadable.
    auto c =
        netChangesFromJson(R"({"boot_id":"b1","device":"velmarovpn","table":0,"v4":[],)"
                           R"("v6":[],"src_valid_mark":null,"dns_method":"netns-file",)"
                           R"("dns_target":"/etc/netns/x/resolv.conf","dns_previous":"# x\n"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->dnsMethod, "netns-file");
    EXPECT_EQ(c->dnsPrevious, "# x\n");
    EXPECT_EQ(c->dnsPreviousLink, std::nullopt);
    EXPECT_EQ(c->dnsPreviousMode, 0644u);
    EXPECT_EQ(c->dnsWritten, "");
}

} // namespace
} // namespace velmaro
