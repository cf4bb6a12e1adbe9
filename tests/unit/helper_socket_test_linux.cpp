// The helper pipe over the real Unix socket: reachability, hostile clients, concurrency and
// the order of commands seen from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "helper/helper_messages.h"
#include "helper/helper_server.h"
#include "helper_fakes.h"
#include "pipe/pipe_client.h"
#include "pipe/pipe_messages.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

// Puts a real socket in a temporary directory in front of a helper whose services, tunnels and
// blocker are fakes. SetUp builds the helper but starts no server, so a test can also look at the
// case without one or hold the listener itself.
class HelperSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Listener and clients are given no path in these tests; this variable leads both to the
        // same private directory.
        setenv("VELMARO_RUN", run.file("run").c_str(), 1);
        HelperDeps d;
        d.services = services;
        d.tunnels = std::make_shared<FakeTunnels>();
        d.exePath = [] { return Result<std::string>("/x"); };
        // Nothing creates this file in SetUp. The tests that send "up" write it first.
        d.configFile = [this] { return run.file("stored.conf"); };
        d.blocker = std::make_shared<FakeBlocker>();
        d.resolveEndpoint = literalEndpoint;
        helper = std::make_shared<Helper>(std::move(d));
    }
    // serve() must be told to return before the join, or the join would wait forever, and
    // destroying a thread that was not joined ends the whole process. A test that stops the server
    // itself must also reset the pointer, so that this block is skipped.
    void TearDown() override {
        if (server) {
            server->stop();
            serving.join();
        }
        unsetenv("VELMARO_RUN");
    }
    void startServer() {
        auto l = pipeListen();
        ASSERT_TRUE(l) << l.error().text;
        // The server is stored before the thread starts because the thread reaches it through this
        // member.
        server = std::make_unique<HelperServer>(helper, std::move(*l));
        serving = std::thread([this] { server->serve(); });
    }
    std::string socketPath() { return run.file("run") + "/helper.sock"; }
    // Opens a plain connection that bypasses the pipe client, so a test can send broken or partial
    // input. The caller owns the descriptor. The connection is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    int rawConnect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // Collects bytes until the other side closes or the read fails, so it blocks for as long as
    // the server keeps the connection open.
    std::string readAll(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

    // Declared first and so destroyed last, after the objects that use paths inside it.
    TempDir run;
    // Shared with the helper, which lets a test set onStart after the helper was built.
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<Helper> helper;
    std::unique_ptr<HelperServer> server;
    std::thread serving;
};

TEST_F(HelperSocketTest, NoHelperMeansTheFixedMessageAtOnce) {
    auto start = std::chrono::steady_clock::now();
    auto r = pipeCall("hello", std::nullopt, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kMsgHelperUnreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(HelperSocketTest, HelloOverTheSocketAndItsPermissions) {
    startServer();
    auto r = pipeCall("hello", std::nullopt, false);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->Version, "1.0.8");
    struct stat st {};
    ASSERT_EQ(::stat(socketPath().c_str(), &st), 0);
    // Every local user may connect to the socket, while the directory's mode lets only its owner
    // replace the socket with something else.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(run.file("run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(HelperSocketTest, ASecondListenerIsRefused) {
    startServer();
    // The second attempt must fail without removing or replacing the socket file, which the call
    // below proves by still getting an answer.
    EXPECT_FALSE(pipeListen());
    EXPECT_TRUE(pipeCall("hello", std::nullopt, false)) << "the first keeps its socket";
}

TEST_F(HelperSocketTest, SurvivesHostileClients) {
    startServer();
    // A partial line and a client that vanishes.
    int partial = rawConnect();
    ASSERT_EQ(::write(partial, "{\"cmd\":", 7), 7);
    ::close(partial);
    // Garbage, then a half-closed connection: a reply and the end.
    int garbage = rawConnect();
    ASSERT_EQ(::write(garbage, "\xde\xad\xbe\xef\n", 5), 5);
    ::shutdown(garbage, SHUT_WR);
    // The five bytes form a complete line that is not JSON. The write side is closed before this
    // read so that the server sees the end of input and hangs up, which lets readAll return.
    EXPECT_EQ(readAll(garbage), "{\"ok\":false,\"err\":\"requête invalide\"}\n");
    ::close(garbage);
    // A request followed by a half-close still waits for its reply.
    int halfClosed = rawConnect();
    ASSERT_EQ(::write(halfClosed, "{\"cmd\":\"hello\"}\n", 16), 16);
    ::shutdown(halfClosed, SHUT_WR);
    EXPECT_EQ(readAll(halfClosed), "{\"ok\":true,\"version\":\"1.0.8\"}\n");
    ::close(halfClosed);
    // A 16 MiB line: cut off at the limit, without a reply.
    int big = rawConnect();
    // The line is well-formed JSON with 16,777,216 filler characters, so its length is the only
    // reason to refuse it.
    std::string line = "{\"cmd\":\"hello\",\"x\":\"" + std::string(16u << 20, 'a') + "\"}\n";
    std::atomic<size_t> sent{0};
    // Sending needs its own thread: the line is far larger than the socket buffers, so send blocks
    // while the main thread waits for a reply or the end.
    std::thread writer([&] {
        size_t off = 0;
        while (off < line.size()) {
            // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and kill
            // the test process. A send may also take only part of the data, hence the running
            // offset.
            ssize_t n = ::send(big, line.data() + off, line.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        sent = off;
    });
    std::string reply = readAll(big);
    // Joined before the close, so the writer never uses a descriptor that is already closed, and
    // before sent is read, so the count is final.
    writer.join();
    ::close(big);
    EXPECT_EQ(reply, "");
    EXPECT_LT(sent.load(), line.size()) << "the helper hung up instead of reading it all";
    EXPECT_TRUE(pipeCall("hello", std::nullopt, false));
}

TEST_F(HelperSocketTest, OneUserGetsItsShareOfConnections) {
    startServer();
    // Idle connections of this user take its whole share; more of them are closed at once.
    std::vector<int> idle;
    // Eight more than the share, so it is used up whatever the default limit is. The surplus
    // connections still succeed on this side, because the server can only close them after they
    // are made.
    for (size_t i = 0; i < ServerLimits{}.perClient + 8; ++i)
        idle.push_back(rawConnect());
    auto start = std::chrono::steady_clock::now();
    auto refused = pipeCall("hello", std::nullopt, false);
    EXPECT_FALSE(refused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "refused at once, not timed out";
    for (int fd : idle)
        ::close(fd);
    bool answered = false;
    // The server notices the closed connections in its own time, so the call is repeated up to 100
    // times with 10 ms between tries and stops at the first answer.
    for (int i = 0; i < 100 && !answered; ++i) {
        answered = pipeCall("hello", std::nullopt, false).status.has_value();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(answered) << "the share comes back as they close";
}

TEST_F(HelperSocketTest, ClientsAreTheirUsers) {
    auto l = pipeListen();
    ASSERT_TRUE(l);
    // A Unix socket connection completes once it is queued at the listener, so one thread can dial
    // first and accept afterwards.
    auto client = pipeDial(0ms);
    ASSERT_TRUE(client);
    auto conn = (*l)->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->peerIdentity(), "uid:" + std::to_string(::getuid()));
    // Written as a comparison so that it holds whether the tests run as root or as an ordinary
    // user.
    EXPECT_EQ((*conn)->peerIsAdministrator(), ::getuid() == 0);
    EXPECT_FALSE((*conn)->peerGone());
    // Closing the client's end is what turns peerGone from false to true while the accepted side
    // stays open.
    client->reset();
    EXPECT_TRUE((*conn)->peerGone());
}

TEST_F(HelperSocketTest, AnotherUserIsNoAdministrator) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    auto l = pipeListen();
    ASSERT_TRUE(l);
    // The child gives up root before it connects and needs search permission on this directory to
    // reach the socket.
    ASSERT_EQ(::chmod(run.str().c_str(), 0755), 0);
    // Built before the fork because making the path allocates memory, which the child must not do
    // if another thread held the allocator's lock at the fork.
    const sockaddr_un addr = [&] {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath().c_str());
        return a;
    }();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after a fork: become nobody, connect, wait for the end.
        constexpr uid_t kNobody = 65534;
        // Groups go first and the user last: once the user id is dropped, the process may no
        // longer change its groups. Exit codes 2 and 3 tell a failure here from a failed
        // connection.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(3);
        // Blocks to keep the connection open while the parent examines it.
        char b;
        (void)!::read(fd, &b, 1);
        ::_exit(0);
    }
    auto conn = (*l)->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->peerIdentity(), "uid:65534");
    EXPECT_FALSE((*conn)->peerIsAdministrator());
    // Closing this end is what wakes the child's read. Without it the waitpid below would never
    // return.
    conn->reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HelperSocketTest, QueuedCommandsOfClientsThatLeftAreSkipped) {
    ASSERT_TRUE(writeFile(run.file("stored.conf"), "x", 0600));
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> starts{0};
    services->onStart = [&] {
        // Only the first start signals and blocks. A promise can be set once, and a later start
        // that should not happen must run through and be counted instead of hanging the test.
        if (starts++ == 0) {
            entered.set_value();
            released.wait();
        }
    };
    startServer();
    auto up = std::async(std::launch::async, [] { return pipeCall("up", std::nullopt, false); });
    // Waits until the first "up" is inside its start, so the ten commands below are sent while the
    // helper is busy.
    entered.get_future().wait();
    for (int i = 0; i < 10; ++i) {
        int fd = rawConnect();
        ASSERT_EQ(::write(fd, "{\"cmd\":\"up\"}\n", 13), 13);
        ::close(fd);
    }
    // They leave the queue on their own, or are skipped when their turn comes.
    std::this_thread::sleep_for(300ms);
    // The first command is still held at this point, so an empty queue means the abandoned ones
    // left without being run.
    EXPECT_EQ(helper->queued(), 0u);
    release.set_value();
    EXPECT_TRUE(up.get());
    // Another command is answered before the count is read, so a leftover start would have had its
    // chance to show.
    EXPECT_TRUE(pipeCall("hello", std::nullopt, false));
    EXPECT_EQ(starts.load(), 1) << "no tunnel restart for the clients that left";
}

TEST_F(HelperSocketTest, HelloDuringASlowUpIsAnsweredAfterIt) {
    ASSERT_TRUE(writeFile(run.file("stored.conf"), "x", 0600));
    std::promise<void> entered;
    std::atomic<std::chrono::steady_clock::rep> startEnded{0};
    services->onStart = [&] {
        entered.set_value();
        std::this_thread::sleep_for(500ms);
        // Stored as the last act of the slow start; until then the value stays 0.
        startEnded = std::chrono::steady_clock::now().time_since_epoch().count();
    };
    startServer();
    auto up = std::async(std::launch::async, [] { return pipeCall("up", std::nullopt, false); });
    entered.get_future().wait();
    auto hello = pipeCall("hello", std::nullopt, false);
    auto helloDone = std::chrono::steady_clock::now().time_since_epoch().count();
    ASSERT_TRUE(hello);
    // Zero would mean that the reply to hello overtook the start still in progress.
    EXPECT_NE(startEnded.load(), 0) << "hello was answered only after the up's slow start";
    EXPECT_GE(helloDone, startEnded.load());
    EXPECT_TRUE(up.get());
}

TEST_F(HelperSocketTest, StopEndsIdleConnectionsAndLetsTheRunningCommandFinish) {
    ASSERT_TRUE(writeFile(run.file("stored.conf"), "x", 0600));
    std::promise<void> entered;
    services->onStart = [&] {
        entered.set_value();
        std::this_thread::sleep_for(300ms);
    };
    startServer();
    int idle = rawConnect(); // never sends a line
    auto up = std::async(std::launch::async, [] { return pipeCall("up", std::nullopt, false); });
    entered.get_future().wait();
    auto t0 = std::chrono::steady_clock::now();
    // Called while "up" is inside its 300 ms start and another client sits idle. The join must
    // wait for the first and not for the second.
    server->stop();
    serving.join();
    // The thread is already joined and a second join would throw, so the pointer is cleared to
    // make TearDown skip its own stop.
    server.reset();
    EXPECT_TRUE(up.get()) << "the running up got its reply";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // The idle client sees its connection end without a single byte.
    EXPECT_EQ(readAll(idle), "");
    ::close(idle);
    EXPECT_EQ(pipeCall("hello", std::nullopt, false).error().text, kMsgHelperUnreachable);
}

} // namespace
} // namespace velmaro::test
