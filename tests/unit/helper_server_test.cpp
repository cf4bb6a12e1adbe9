// One connection of the helper: the line it reads, the reply it writes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <new>
#include <thread>

#include "helper/helper_server.h"
#include "helper_fakes.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

class HelperServerTest : public ::testing::Test {
protected:
    HelperServerTest() {
        HelperDeps d;
        d.services = services;
        d.tunnels = std::make_shared<FakeTunnels>();
        d.exePath = [] { return Result<std::string>("/x"); };
        d.configFile = [] { return std::string("/nonexistent/velmarovpn.conf.dpapi"); };
        d.blocker = std::make_shared<FakeBlocker>();
        d.resolveEndpoint = literalEndpoint;
        d.owners = owners;
        helper = std::make_shared<Helper>(std::move(d));
    }
    std::string answer(const std::string& in, size_t chunk = 8192) {
        StringStream s(in, chunk);
        HelperServer::answer(*helper, s, caller);
        return s.out;
    }
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    std::shared_ptr<OwnerStore> owners = ownerInMemory();
    std::shared_ptr<Helper> helper;
    // An ordinary user's session; nothing is applied, so it may change the tunnel.
    Caller caller{.identity = "uid:1000"};
};

TEST_F(HelperServerTest, RepliesToTheFirstLine) {
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"{\"cmd\":\"hello\"}\n", "{\"ok\":true,\"version\":\"1.0.8\"}\n"},
        {"{\"cmd\":\"hello\"}\n{\"cmd\":\"nope\"}\n", "{\"ok\":true,\"version\":\"1.0.8\"}\n"},
        {"hello\n", "{\"ok\":false,\"err\":\"requête invalide\"}\n"},
        {"\x01\x02garbage\xff\n", "{\"ok\":false,\"err\":\"requête invalide\"}\n"},
        {"{\"cmd\":\"reboot\"}\n", "{\"ok\":false,\"err\":\"commande inconnue\"}\n"},
        {"{\"cmd\":\"up\"}\n", "{\"ok\":false,\"err\":\"aucune configuration enregistrée\"}\n"},
        {"{\"cmd\":\"apply\"}\n", "{\"ok\":false,\"err\":\"configuration manquante\"}\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(answer(c.in), c.out) << c.in;
}

TEST_F(HelperServerTest, LinesSplitAcrossReadsAreJoined) {
    EXPECT_EQ(answer("{\"cmd\":\"hello\"}\n", 1), "{\"ok\":true,\"version\":\"1.0.8\"}\n");
}

TEST_F(HelperServerTest, NoReplyWithoutALineFeed) {
    EXPECT_EQ(answer(""), "");
    EXPECT_EQ(answer("{\"cmd\":\"hello\"}"), "");
}

TEST_F(HelperServerTest, LinesAreCutAtTheLimit) {
    const std::string hello = "{\"cmd\":\"hello\",\"pad\":\"";
    auto lineOf = [&](size_t total) { // a hello request exactly `total` bytes long with its LF
        return hello + std::string(total - hello.size() - 3, 'x') + "\"}\n";
    };
    EXPECT_EQ(answer(lineOf(kMaxRequestLine)), "{\"ok\":true,\"version\":\"1.0.8\"}\n");
    EXPECT_EQ(answer(lineOf(kMaxRequestLine + 1)), "") << "dropped, no reply";

    StringStream big(std::string(16u << 20, 'x') + "\n");
    HelperServer::answer(*helper, big, caller);
    EXPECT_EQ(big.out, "");
    EXPECT_LE(big.consumed(), kMaxRequestLine + 8192) << "stops reading at the limit";
}

TEST_F(HelperServerTest, AllocationFailureEndsThatConnectionOnly) {
    StringStream s("{\"cmd\":\"hello\"}\n");
    s.onRead = [] { throw std::bad_alloc(); };
    HelperServer::answer(*helper, s, caller);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(answer("{\"cmd\":\"hello\"}\n"), "{\"ok\":true,\"version\":\"1.0.8\"}\n");
}

TEST_F(HelperServerTest, SetsTheSixtySecondDeadline) {
    StringStream s("{\"cmd\":\"hello\"}\n");
    auto before = PipeClock::now();
    HelperServer::answer(*helper, s, caller);
    EXPECT_GE(s.deadline, before + std::chrono::seconds(60));
}

TEST_F(HelperServerTest, ReadErrorsCloseWithoutReply) {
    StringStream s("{\"cmd\":\"hello\"}\n");
    s.readError = Error("Connection reset by peer");
    HelperServer::answer(*helper, s, caller);
    EXPECT_EQ(s.out, "");
}

// Connections that send their request only once the test opens their gate; each from a
// client identity of the test's choice.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard l(mu);
        open = true;
        cv.notify_all();
    }
};

struct ConnRecord {
    std::mutex mu;
    int read = 0, closed = 0;
    std::vector<std::string> replies;
};

class HeldStream final : public PipeStream {
public:
    HeldStream(std::string who, std::shared_ptr<Gate> gate, ConnRecord& rec,
               std::string line = "{\"cmd\":\"hello\"}\n", bool admin = false)
        : who_(std::move(who)), gate_(std::move(gate)), rec_(rec), line_(std::move(line)),
          admin_(admin) {}
    ~HeldStream() override {
        std::lock_guard l(rec_.mu);
        ++rec_.closed;
    }
    void setDeadline(PipeClock::time_point) override {}
    Status writeAll(std::span<const char> d) override {
        std::lock_guard l(rec_.mu);
        rec_.replies.emplace_back(d.begin(), d.end());
        return {};
    }
    Result<size_t> readSome(std::span<char> buf) override {
        {
            std::lock_guard l(rec_.mu);
            ++rec_.read;
        }
        std::unique_lock l(gate_->mu);
        gate_->cv.wait(l, [&] { return gate_->open || aborted_; });
        if (aborted_)
            return fail(std::string("aborted"));
        if (sent_)
            return size_t{0};
        sent_ = true;
        std::copy(line_.begin(), line_.end(), buf.begin());
        return line_.size();
    }
    void abort() override {
        std::lock_guard l(gate_->mu);
        aborted_ = true;
        gate_->cv.notify_all();
    }
    std::string peerIdentity() const override { return who_; }
    bool peerIsAdministrator() const override { return admin_; }

private:
    std::string who_;
    std::shared_ptr<Gate> gate_;
    ConnRecord& rec_;
    std::string line_;
    bool admin_;
    bool sent_ = false, aborted_ = false;
};

// A listener fed by the test: each accept takes the next stream or failure, or waits.
class QueueListener final : public PipeListener {
public:
    Result<std::unique_ptr<PipeStream>> accept() override {
        std::unique_lock l(mu_);
        ++accepts;
        cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
        if (closed_)
            return fail(std::string("closed"));
        auto next = std::move(queue_.front());
        queue_.pop_front();
        return next;
    }
    void close() override {
        std::lock_guard l(mu_);
        closed_ = true;
        cv_.notify_all();
    }
    void push(Result<std::unique_ptr<PipeStream>> next) {
        std::lock_guard l(mu_);
        queue_.push_back(std::move(next));
        cv_.notify_all();
    }
    size_t pending() {
        std::lock_guard l(mu_);
        return queue_.size();
    }
    std::atomic<int> accepts{0};

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Result<std::unique_ptr<PipeStream>>> queue_;
    bool closed_ = false;
};

class ServerLoopTest : public HelperServerTest {
protected:
    void start(ServerLimits limits) {
        auto l = std::make_unique<QueueListener>();
        listener = l.get();
        server = std::make_unique<HelperServer>(helper, std::move(l), limits);
        serving = std::thread([this] { server->serve(); });
    }
    void TearDown() override {
        if (server)
            server->stop();
        if (serving.joinable())
            serving.join();
    }
    std::shared_ptr<Gate> connect(const std::string& who) {
        auto gate = std::make_shared<Gate>();
        listener->push(std::unique_ptr<PipeStream>(std::make_unique<HeldStream>(who, gate, rec)));
        return gate;
    }
    // A connection that sends `line` at once.
    void send(const std::string& who, const std::string& line, bool admin) {
        auto gate = std::make_shared<Gate>();
        gate->open = true;
        listener->push(
            std::unique_ptr<PipeStream>(std::make_unique<HeldStream>(who, gate, rec, line, admin)));
    }
    int count(int ConnRecord::*field) {
        std::lock_guard l(rec.mu);
        return rec.*field;
    }
    size_t replies() {
        std::lock_guard l(rec.mu);
        return rec.replies.size();
    }

    QueueListener* listener = nullptr;
    ConnRecord rec;
    std::unique_ptr<HelperServer> server;
    std::thread serving;
};

TEST_F(ServerLoopTest, ConnectionsAreCappedInTotalAndPerClient) {
    start(ServerLimits{.connections = 4, .perClient = 2});
    auto a1 = connect("alice"), a2 = connect("alice"), a3 = connect("alice");
    auto b1 = connect("bob"), b2 = connect("bob");
    ASSERT_TRUE(eventually([&] { return count(&ConnRecord::read) == 4; }));
    EXPECT_EQ(count(&ConnRecord::closed), 1) << "alice's third is closed unread";

    auto c1 = connect("carol");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener->pending(), 1u) << "at the total, nothing more is accepted";
    EXPECT_EQ(count(&ConnRecord::read), 4);

    a1->release();
    ASSERT_TRUE(eventually([&] { return replies() == 1 && count(&ConnRecord::read) == 5; }))
        << "one ends, carol is taken";
    for (auto& g : {a2, a3, b1, b2, c1})
        g->release();
    ASSERT_TRUE(eventually([&] { return replies() == 5; }));
    auto again = connect("alice");
    again->release();
    EXPECT_TRUE(eventually([&] { return replies() == 6; })) << "a share comes back once used";
}

TEST_F(ServerLoopTest, CommandsRunOnBehalfOfTheConnectingUser) {
    ASSERT_TRUE(owners->save("alice"));
    start({});
    struct {
        const char* who;
        bool admin;
        const char* reply;
    } cases[] = {
        {"bob", false,
         "{\"ok\":false,\"err\":\"Le tunnel est utilisé par une autre session de cet "
         "ordinateur.\"}\n"},
        {"bob", true, "{\"ok\":true}\n"},
        {"alice", false, "{\"ok\":true}\n"},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        services->services["WireGuardTunnel$velmarovpn"].started = true; // alice's tunnel runs
        send(c.who, "{\"cmd\":\"down\"}\n", c.admin);
        ASSERT_TRUE(eventually([&] { return replies() == n + 1; })) << c.who;
        std::lock_guard l(rec.mu);
        EXPECT_EQ(rec.replies[n++], c.reply) << c.who << (c.admin ? " as administrator" : "");
    }
}

TEST_F(ServerLoopTest, FailedAcceptsAreRetriedAfterAPause) {
    start(ServerLimits{.firstRetry = std::chrono::milliseconds(1),
                       .lastRetry = std::chrono::milliseconds(4)});
    for (int i = 0; i < 5; ++i)
        listener->push(fail(std::string("no more pipe instances")));
    connect("alice")->release();
    EXPECT_TRUE(eventually([&] { return replies() == 1; })) << "still serving after failures";
    EXPECT_GE(listener->accepts.load(), 6);
}

TEST_F(ServerLoopTest, StopCutsThePauseShort) {
    start(ServerLimits{.firstRetry = std::chrono::seconds(30)});
    listener->push(fail(std::string("no more pipe instances")));
    ASSERT_TRUE(eventually([&] { return listener->pending() == 0; }));
    const auto t0 = PipeClock::now();
    server->stop();
    serving.join();
    EXPECT_LT(PipeClock::now() - t0, std::chrono::seconds(5));
}

} // namespace
} // namespace velmaro::test
