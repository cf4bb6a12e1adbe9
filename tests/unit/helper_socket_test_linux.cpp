// The helper pipe over the real Unix socket: reachability, hostile clients, concurrency and
// the order of commands seen from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

class HelperSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELMARO_RUN", run.file("run").c_str(), 1);
        HelperDeps d;
        d.services = services;
        d.tunnels = std::make_shared<FakeTunnels>();
        d.exePath = [] { return Result<std::string>("/x"); };
        d.configFile = [this] { return run.file("stored.conf"); };
        helper = std::make_shared<Helper>(std::move(d));
    }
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
        server = std::make_unique<HelperServer>(helper, std::move(*l));
        serving = std::thread([this] { server->serve(); });
    }
    std::string socketPath() { return run.file("run") + "/helper.sock"; }
    int rawConnect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    std::string readAll(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

    TempDir run;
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
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ASSERT_EQ(::stat(run.file("run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(HelperSocketTest, ASecondListenerIsRefused) {
    startServer();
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
    EXPECT_EQ(readAll(garbage), "{\"ok\":false,\"err\":\"requête invalide\"}\n");
    ::close(garbage);
    // A 10 MB line.
    int big = rawConnect();
    std::string line = "{\"cmd\":\"hello\",\"x\":\"" + std::string(10u << 20, 'a') + "\"}\n";
    std::thread writer([&] {
        size_t off = 0;
        while (off < line.size()) {
            ssize_t n = ::send(big, line.data() + off, line.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
    });
    std::string reply = readAll(big);
    writer.join();
    ::close(big);
    EXPECT_EQ(reply, "{\"ok\":true,\"version\":\"1.0.8\"}\n");
    EXPECT_TRUE(pipeCall("hello", std::nullopt, false));
}

TEST_F(HelperSocketTest, TwoHundredConcurrentConnections) {
    startServer();
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 200; ++i)
        calls.push_back(std::async(std::launch::async, [] {
            auto r = pipeCall("hello", std::nullopt, false);
            return r.has_value();
        }));
    int ok = 0;
    for (auto& c : calls)
        ok += c.get();
    EXPECT_EQ(ok, 200);
}

TEST_F(HelperSocketTest, HelloDuringASlowUpIsAnsweredAfterIt) {
    ASSERT_TRUE(writeFile(run.file("stored.conf"), "x", 0600));
    std::promise<void> entered;
    std::atomic<std::chrono::steady_clock::rep> startEnded{0};
    services->onStart = [&] {
        entered.set_value();
        std::this_thread::sleep_for(500ms);
        startEnded = std::chrono::steady_clock::now().time_since_epoch().count();
    };
    startServer();
    auto up = std::async(std::launch::async, [] { return pipeCall("up", std::nullopt, false); });
    entered.get_future().wait();
    auto hello = pipeCall("hello", std::nullopt, false);
    auto helloDone = std::chrono::steady_clock::now().time_since_epoch().count();
    ASSERT_TRUE(hello);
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
    server->stop();
    serving.join();
    server.reset();
    EXPECT_TRUE(up.get()) << "the running up got its reply";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(readAll(idle), "");
    ::close(idle);
    EXPECT_EQ(pipeCall("hello", std::nullopt, false).error().text, kMsgHelperUnreachable);
}

} // namespace
} // namespace velmaro::test
