// The helper's named pipe: its access rules, the client's busy wait and deadline, and whole
// requests through the helper's own server.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/wide_windows.h"
#include "helper/helper_messages.h"
#include "helper/helper_server.h"
#include "helper_fakes.h"
#include "helper_test_windows.h"
#include "pipe/pipe_client.h"
#include "pipe/pipe_messages.h"
#include "pipe/pipe_transport_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro::test {
namespace {
using namespace std::chrono_literals;

std::wstring testPipeName() {
    return L"\\\\.\\pipe\\velmaro-test-" + uniqueSuffix();
}

std::shared_ptr<Helper> fakeHelper(std::shared_ptr<FakeServices> services = nullptr,
                                   std::shared_ptr<OwnerStore> owners = ownerInMemory()) {
    HelperDeps d;
    d.services = services ? services : std::make_shared<FakeServices>();
    d.owners = std::move(owners);
    d.tunnels = std::make_shared<FakeTunnels>();
    d.exePath = [] { return Result<std::string>("C:\\x\\velmaro-vpn.exe"); };
    d.configFile = [] { return std::string("C:\\nonexistent\\velmarovpn.conf.dpapi"); };
    d.blocker = std::make_shared<FakeBlocker>();
    d.resolveEndpoint = literalEndpoint;
    return std::make_shared<Helper>(std::move(d));
}

// The helper's server on a pipe of the test's own.
class PipeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = pipeListenNamed(name, kHelperPipeSddl);
        ASSERT_TRUE(l) << l.error().text;
        server = std::make_unique<HelperServer>(fakeHelper(), std::move(*l));
        accepting = std::thread([this] { server->serve(); });
    }
    void TearDown() override {
        if (server)
            server->stop();
        if (accepting.joinable())
            accepting.join();
    }
    PipeDialer dialer() {
        return [n = name](std::chrono::milliseconds wait) { return pipeDialNamed(n, wait); };
    }

    std::wstring name = testPipeName();
    std::unique_ptr<HelperServer> server;
    std::thread accepting;
};

TEST_F(PipeServerTest, AccessRulesAsCreated) {
    // Any handle to the pipe shows its descriptor; READ_CONTROL comes with GENERIC_READ.
    UniqueHandle h(
        ::CreateFileW(name.c_str(), kPipeClientAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h) << lastWin32Error().text;
    PACL dacl = nullptr;
    LocalMem<PSECURITY_DESCRIPTOR> sd;
    ASSERT_EQ(::GetSecurityInfo(h.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, sd.out()),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(sd.get(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited";

    GENERIC_MAPPING files{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
    struct Want {
        WELL_KNOWN_SID_TYPE who;
        ACCESS_MASK mask;
    };
    const std::vector<Want> want = {
        {WinLocalSystemSid, FILE_ALL_ACCESS},
        {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
        {WinAuthenticatedUserSid, (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_APPEND_DATA},
    };
    ASSERT_EQ(dacl->AceCount, want.size());
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        ASSERT_TRUE(::CreateWellKnownSid(want[i].who, nullptr, sid, &size));
        EXPECT_TRUE(::EqualSid(&ace->SidStart, sid)) << "entry " << i;
        ACCESS_MASK mask = ace->Mask;
        ::MapGenericMask(&mask, &files);
        EXPECT_EQ(mask & ~GENERIC_ALL, want[i].mask) << "entry " << i;
    }
    // Users may read and write, but not open a server end of this pipe.
    EXPECT_EQ(FILE_CREATE_PIPE_INSTANCE, static_cast<DWORD>(FILE_APPEND_DATA));
}

TEST_F(PipeServerTest, RequestsGetTheirReplies) {
    auto r = pipeCallWith(dialer(), "hello", std::nullopt, false);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->Version, "1.0.8");
    auto bad = pipeCallWith(dialer(), "reboot", std::nullopt, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, kMsgUnknownCommand);
}

TEST_F(PipeServerTest, ConcurrentClientsAreAllAnswered) {
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&] {
            if (auto r = pipeCallWith(dialer(), "stats", std::nullopt, false); r && r->Stats)
                ++ok;
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(ok.load(), 16);
}

TEST_F(PipeServerTest, StopEndsAWaitingConnection) {
    auto s = pipeDialNamed(name, 1s);
    ASSERT_TRUE(s);
    // The server reads a line that never comes; stopping must not wait for its deadline.
    auto start = PipeClock::now();
    server->stop();
    accepting.join();
    EXPECT_LT(PipeClock::now() - start, 5s);
    char buf[16];
    auto n = (*s)->readSome(buf);
    EXPECT_TRUE(!n || *n == 0) << "the connection ends without a reply";
    EXPECT_FALSE(pipeDialNamed(name, 0ms)) << "nothing listens any more";
}

TEST(PipeTransportWindows, NoHelperMeansTheFixedMessage) {
    const std::wstring name = testPipeName();
    auto start = PipeClock::now();
    auto s = pipeDialNamed(name, 4s);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().notFound);
    EXPECT_LT(PipeClock::now() - start, 1s) << "an absent pipe is not waited for";
    auto r =
        pipeCallWith([&](auto w) { return pipeDialNamed(name, w); }, "hello", std::nullopt, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kMsgHelperUnreachable);
}

// A pipe of one instance, taken by a first client.
struct BusyPipe {
    std::wstring name = testPipeName();
    UniqueHandle server{::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr)};
    UniqueHandle first{::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr)};
};

TEST(PipeTransportWindows, BusyPipeIsWaitedForUpToTheLimit) {
    BusyPipe p;
    ASSERT_TRUE(p.server && p.first);
    auto start = PipeClock::now();
    auto s = pipeDialNamed(p.name, 400ms);
    auto took = PipeClock::now() - start;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().sysCode, ERROR_SEM_TIMEOUT);
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 3s);
}

TEST(PipeTransportWindows, BusyPipeThatFreesUpIsTaken) {
    BusyPipe p;
    ASSERT_TRUE(p.server && p.first);
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        p.first.reset();
        ::DisconnectNamedPipe(p.server.get());
        ::ConnectNamedPipe(p.server.get(), nullptr); // listens again, blocks until taken
    });
    auto s = pipeDialNamed(p.name, 4s);
    release.join();
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
}

// A server that accepts and then says nothing.
struct SilentServer {
    std::wstring name = testPipeName();
    std::unique_ptr<PipeListener> listener;
    std::unique_ptr<PipeStream> conn;
    std::unique_ptr<PipeStream> client;
    SilentServer() {
        auto l = pipeListenNamed(name, kHelperPipeSddl);
        if (!l)
            return;
        listener = std::move(*l);
        auto c = pipeDialNamed(name, 1s);
        auto a = listener->accept();
        if (c && a) {
            client = std::move(*c);
            conn = std::move(*a);
        }
    }
};

TEST(PipeTransportWindows, DeadlineCoversEveryRead) {
    SilentServer s;
    ASSERT_TRUE(s.client && s.conn);
    s.client->setDeadline(PipeClock::now() + 300ms);
    char buf[16];
    auto start = PipeClock::now();
    auto n = s.client->readSome(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().sysCode, ERROR_TIMEOUT);
    EXPECT_GE(PipeClock::now() - start, 250ms);
    // Past the deadline, a write fails too, and data sent meanwhile is not lost to a
    // cancelled read.
    EXPECT_FALSE(s.client->writeAll(std::string("late\n")));
    ASSERT_TRUE(s.conn->writeAll(std::string("reply\n")));
    s.client->setDeadline(PipeClock::now() + 2s);
    auto m = s.client->readSome(buf);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(buf, *m), "reply\n");
}

TEST(PipeTransportWindows, AbortUnblocksAReadAtOnce) {
    SilentServer s;
    ASSERT_TRUE(s.client && s.conn);
    std::thread aborter([&] {
        std::this_thread::sleep_for(100ms);
        s.conn->abort();
    });
    char buf[16];
    auto start = PipeClock::now();
    auto n = s.conn->readSome(buf);
    aborter.join();
    EXPECT_FALSE(n);
    EXPECT_LT(PipeClock::now() - start, 3s);
}

TEST(PipeTransportWindows, ReplyWrittenBeforeCloseIsStillRead) {
    SilentServer s;
    ASSERT_TRUE(s.client && s.conn);
    ASSERT_TRUE(s.conn->writeAll(std::string("{\"ok\":true}\n")));
    s.conn.reset(); // the helper closes right after its reply
    std::string got;
    char buf[4];
    for (;;) {
        auto n = s.client->readSome(buf);
        ASSERT_TRUE(n) << n.error().text;
        if (*n == 0)
            break;
        got.append(buf, *n);
    }
    EXPECT_EQ(got, "{\"ok\":true}\n");
}

TEST(PipeTransportWindows, SecondHelperCannotTakeThePipe) {
    const std::wstring name = testPipeName();
    auto first = pipeListenNamed(name, kHelperPipeSddl);
    ASSERT_TRUE(first);
    EXPECT_FALSE(pipeListenNamed(name, kHelperPipeSddl)) << "ours is there";
    // A pipe of that name made by anyone else, every instance of it taken.
    BusyPipe foreign;
    ASSERT_TRUE(foreign.server && foreign.first);
    EXPECT_FALSE(pipeListenNamed(foreign.name, kHelperPipeSddl)) << "a stranger's is there";
}

std::string currentUserSid() {
    HANDLE raw = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw);
    UniqueHandle token(raw);
    BYTE buf[256];
    DWORD size = sizeof buf;
    if (!::GetTokenInformation(token.get(), TokenUser, buf, size, &size))
        return "?";
    LocalMem<LPWSTR> text;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, text.out());
    return narrow(text.get());
}

// Whether this process runs as LocalSystem or an enabled member of Administrators, asked the
// way the system checks an access (CheckTokenMembership), not by reading the token's groups.
// Under Wine every process has the same elevated administrator token: true there.
bool selfIsAdministrator() {
    BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD a = sizeof admins, y = sizeof system;
    BOOL inAdmins = FALSE, isSystem = FALSE;
    return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &a) &&
           ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &y) &&
           ::CheckTokenMembership(nullptr, admins, &inAdmins) &&
           ::CheckTokenMembership(nullptr, system, &isSystem) && (inAdmins || isSystem);
}

TEST(PipeTransportWindows, ServerSeesTheClientsUserAndItsHangUp) {
    SilentServer s;
    ASSERT_TRUE(s.client && s.conn);
    EXPECT_EQ(s.conn->peerIdentity(), currentUserSid());
    EXPECT_EQ(s.conn->peerIsAdministrator(), selfIsAdministrator());
    EXPECT_FALSE(s.conn->peerGone());
    s.client.reset();
    EXPECT_TRUE(s.conn->peerGone());
}

TEST(PipeTransportWindows, AnAdministratorWhoDidNotElevateIsNone) {
    HANDLE raw = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(),
                                   TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &raw));
    UniqueHandle self(raw);
    EXPECT_EQ(tokenIsAdministrator(self.get()), selfIsAdministrator());
    // A filtered token, as an administrator's session gets before it elevates: the group is
    // there, for denying only.
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    SID_AND_ATTRIBUTES disable{admins, 0};
    HANDLE filtered = nullptr;
    if (!::CreateRestrictedToken(self.get(), 0, 1, &disable, 0, nullptr, 0, nullptr, &filtered))
        GTEST_SKIP() << "no restricted tokens here: " << lastWin32Error().text;
    UniqueHandle restricted(filtered);
    EXPECT_FALSE(tokenIsAdministrator(restricted.get()));
}

// A helper whose tunnel runs for another user's session.
TEST(PipeTransportWindows, OnlyAdministratorsChangeAnotherSessionsTunnel) {
    auto services = std::make_shared<FakeServices>();
    services->services["WireGuardTunnel$velmarovpn"].started = true;
    auto owners = ownerInMemory();
    ASSERT_TRUE(owners->save("S-1-5-21-1-2-3-1001"));
    const std::wstring name = testPipeName();
    auto l = pipeListenNamed(name, kHelperPipeSddl);
    ASSERT_TRUE(l);
    HelperServer server(fakeHelper(services, owners), std::move(*l));
    std::thread accepting([&] { server.serve(); });
    auto r =
        pipeCallWith([&](auto w) { return pipeDialNamed(name, w); }, "down", std::nullopt, false);
    server.stop();
    accepting.join();
    if (selfIsAdministrator()) {
        EXPECT_TRUE(r) << r.error().text;
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, kMsgOtherSession);
    }
}

// A server that records the request line a client sends it and answers "ok".
struct ListeningSquatter {
    std::wstring name = testPipeName();
    std::unique_ptr<PipeListener> listener;
    std::string received;
    std::thread serving;
    ListeningSquatter() {
        auto l = pipeListenNamed(name, kHelperPipeSddl);
        if (!l)
            return;
        listener = std::move(*l);
        serving = std::thread([this] {
            auto c = listener->accept();
            if (!c)
                return;
            (*c)->setDeadline(PipeClock::now() + 5s);
            char buf[4096];
            while (auto n = (*c)->readSome(buf)) {
                if (*n == 0)
                    return;
                received.append(buf, *n);
                if (received.find('\n') != std::string::npos)
                    break;
            }
            (void)(*c)->writeAll(std::string("{\"ok\":true}\n"));
        });
    }
    ~ListeningSquatter() {
        if (listener)
            listener->close();
        if (serving.joinable())
            serving.join();
    }
};

TEST(PipeTransportWindows, OnlyTheHelperServicesProcessIsTrusted) {
    const DWORD self = ::GetCurrentProcessId();
    struct {
        const char* name;
        ServerPidSource expected;
        bool trusted;
    } cases[] = {
        {"served by the expected process", [&] { return Result<DWORD>(self); }, true},
        {"served by another process", [&] { return Result<DWORD>(self + 4); }, false},
        {"no helper service running",
         []() -> Result<DWORD> { return fail(win32Error(ERROR_SERVICE_NOT_ACTIVE)); }, false},
    };
    for (const auto& c : cases) {
        ListeningSquatter server;
        ASSERT_TRUE(server.listener) << c.name;
        auto dial = [&](std::chrono::milliseconds w) {
            return pipeDialTrusted(server.name, w, c.expected);
        };
        auto r = pipeCallWith(dial, "down", std::nullopt, false);
        EXPECT_EQ(bool(r), c.trusted) << c.name;
        if (!c.trusted) {
            EXPECT_EQ(r.error().text, kMsgHelperUnreachable) << c.name;
        }
        server.listener->close();
        server.serving.join();
        EXPECT_EQ(server.received.empty(), !c.trusted) << c.name << ": " << server.received;
    }
}

TEST(PipeTransportWindows, NoHelperServiceMeansNoTrustedServer) {
    // This prefix has no service of that name; the pipe's name is of no help then.
    auto pid = helperServicePid();
    ASSERT_FALSE(pid);
    ListeningSquatter server;
    auto r = pipeCallWith([&](auto w) { return pipeDialTrusted(server.name, w, helperServicePid); },
                          "hello", std::nullopt, false);
    EXPECT_EQ(r.error().text, kMsgHelperUnreachable);
}

} // namespace
} // namespace velmaro::test
