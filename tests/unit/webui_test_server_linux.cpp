// The loopback HTTP server over real sockets, with short time limits: admission before the
// body, kept body bytes, when each limit starts, slow handlers and HEAD replies.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "web/http_server.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A blocking loopback client that sees exactly what the server sends, and when it closes.
class Client {
public:
    explicit Client(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Reads until one whole response is in hand (its body per Content-Length unless
    // `headOnly`), the peer closes, or `within` passes. None unless a whole response came.
    std::optional<std::string> response(std::chrono::milliseconds within, bool headOnly = false) {
        auto end = Clock::now() + within;
        for (;;) {
            if (auto r = takeResponse(headOnly))
                return r;
            if (closed_ || !readSome(end))
                return std::nullopt;
        }
    }

    // Waits up to `within` for the peer to close, keeping whatever arrives meanwhile.
    bool closesWithin(std::chrono::milliseconds within) {
        auto end = Clock::now() + within;
        while (!closed_ && readSome(end)) {
        }
        return closed_;
    }

    [[nodiscard]] const std::string& received() const { return in_; }

private:
    bool readSome(Clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            closed_ = true;
        else
            in_.append(buf, static_cast<size_t>(n));
        return true;
    }

    std::optional<std::string> takeResponse(bool headOnly) {
        auto split = in_.find("\r\n\r\n");
        if (split == std::string::npos)
            return std::nullopt;
        size_t length = 0;
        auto cl = in_.find("Content-Length: ");
        if (!headOnly && cl != std::string::npos && cl < split)
            length = std::stoul(in_.substr(cl + 16));
        if (in_.size() < split + 4 + length)
            return std::nullopt;
        std::string r = in_.substr(0, split + 4 + length);
        in_.erase(0, r.size());
        return r;
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string in_;
};

// The connection closes with nothing (more) sent, between `lo` and `hi` ms after `t0`.
void expectCutBetween(Client& c, Clock::time_point t0, long long lo, long long hi) {
    EXPECT_TRUE(c.closesWithin(std::chrono::milliseconds(hi + 1000)));
    EXPECT_GE(msSince(t0), lo);
    EXPECT_LT(msSince(t0), hi);
    EXPECT_EQ(c.received(), "");
}

// Short limits with the product's proportions; the product's own values are in HttpLimits.
HttpLimits shortLimits() {
    HttpLimits l;
    l.firstByte = 200ms;
    l.header = 300ms;
    l.request = 900ms;
    l.write = 1500ms;
    l.idle = 900ms;
    return l;
}

std::string get(std::string_view target, std::string_view host = "good") {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

std::string post(std::string_view target, size_t length, std::string_view host = "good") {
    return "POST " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A server on a thread of its own. Requests with a Host other than "good" are refused at
// admission; the others are answered with their method, target and kept body length, and
// recorded. "/slow" is answered from another thread after `slowFor`, "/refused" with a 403.
class HttpWire : public ::testing::Test {
protected:
    void start(HttpLimits limits = shortLimits()) {
        auto made = HttpServer::listen("127.0.0.1", 0, limits);
        ASSERT_TRUE(made.has_value());
        server = std::move(*made);
        thread = std::thread([this] {
            server->serve([this](HttpRequest req, HttpReply reply) { handle(req, reply); },
                          [](const HttpRequest& req) -> std::optional<HttpResponse> {
                              if (req.header("Host") == "good")
                                  return std::nullopt;
                              HttpResponse r;
                              r.status = 403;
                              r.body = "forbidden\n";
                              return r;
                          });
        });
    }

    void TearDown() override {
        if (slow.joinable())
            slow.join();
        if (server)
            server->stop();
        if (thread.joinable())
            thread.join();
    }

    void handle(const HttpRequest& req, const HttpReply& reply) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(req);
        }
        HttpResponse r;
        r.body = req.method + " " + req.target + " " + std::to_string(req.body.size());
        if (req.target == "/refused")
            r.status = 403; // passed admission, refused by the handler: the connection stays
        if (req.target != "/slow")
            return reply(std::move(r));
        slow = std::thread([this, reply, r = std::move(r)] {
            std::this_thread::sleep_for(slowFor);
            slowDone = true;
            reply(r);
        });
    }

    std::vector<HttpRequest> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }

    std::unique_ptr<HttpServer> server;
    std::thread thread;
    std::thread slow;
    std::chrono::milliseconds slowFor{0};
    std::atomic<bool> slowDone{false};
    std::mutex mutex;
    std::vector<HttpRequest> seen;
};

TEST_F(HttpWire, ARefusalIsSentOnTheHeadersAloneAndTheBodyIsNeverHandedOn) {
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    c.send(post("/api/pair", 1 << 20, "localhost"));
    auto t0 = Clock::now();
    auto r = c.response(250ms);
    ASSERT_TRUE(r.has_value()) << "no refusal before the body";
    EXPECT_TRUE(r->starts_with("HTTP/1.1 403")) << *r;
    EXPECT_NE(r->find("Connection: close"), std::string::npos) << *r;
    EXPECT_LT(msSince(t0), 250);
    // The body that follows is read and dropped, then the connection ends.
    c.send(std::string(1 << 20, 'x'));
    EXPECT_TRUE(c.closesWithin(1000ms));
    EXPECT_EQ(c.received(), "");
    EXPECT_TRUE(requests().empty());
}

TEST_F(HttpWire, BodiesAreKeptToTheLimitAndTheRestIsReadPast) {
    start();
    std::string chunked = "POST /c HTTP/1.1\r\nHost: good\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i)
        chunked += "1388\r\n" + std::string(5000, 'c') + "\r\n";
    chunked += "0\r\n\r\n";
    struct Case {
        std::string what, request;
        size_t kept;
        char first;
    };
    const size_t kept = HttpLimits{}.keptBody;
    const std::vector<Case> cases = {
        {"short", post("/a", 10) + std::string(10, 'a'), 10, 'a'},
        {"at the limit", post("/b", kept) + std::string(kept, 'b'), kept, 'b'},
        {"long", post("/l", 200000) + std::string(200000, 'l'), kept, 'l'},
        {"chunked", chunked, kept, 'c'},
    };
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    for (const auto& k : cases) {
        c.send(k.request);
        auto r = c.response(1000ms);
        ASSERT_TRUE(r.has_value()) << k.what;
        EXPECT_TRUE(r->ends_with(" " + std::to_string(k.kept))) << k.what << ": " << *r;
    }
    // Every request came whole on one kept-alive connection: nothing of a long body was
    // taken for the next request.
    auto seen = requests();
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(seen[i].body, std::string(cases[i].kept, cases[i].first)) << cases[i].what;
}

TEST_F(HttpWire, ABodyOverTheMaximumEndsTheConnectionWithoutAReply) {
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    c.send(post("/big", HttpLimits{}.maxBody + 1));
    EXPECT_TRUE(c.closesWithin(1000ms));
    EXPECT_EQ(c.received(), "");
}

TEST_F(HttpWire, TheNextRequestsHeaderLimitStartsAtItsFirstByte) {
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    c.send(get("/1"));
    ASSERT_TRUE(c.response(1000ms).has_value());
    std::this_thread::sleep_for(100ms);
    // Headers begun and never finished: cut by the header limit (300 ms), not the idle one.
    c.send("GET /2 HTTP/1.1\r\nHost: go");
    expectCutBetween(c, Clock::now(), 250, 600);
}

// A new connection that says nothing is cut at the first-byte wait, shorter than the header
// limit; one that has begun gets its whole header time from its first byte.
TEST_F(HttpWire, ANewConnectionsFirstByteIsDueSoonerThanItsHeaders) {
    start();
    EXPECT_LT(HttpLimits{}.firstByte, HttpLimits{}.header);
    Client silent(server->port());
    ASSERT_TRUE(silent.connected());
    expectCutBetween(silent, Clock::now(), 150, 280);
    Client begun(server->port());
    ASSERT_TRUE(begun.connected());
    std::this_thread::sleep_for(100ms);
    const auto firstByte = Clock::now();
    begun.send("GET /1 HTTP/1.1\r\nHost: go");
    expectCutBetween(begun, firstByte, 250, 600);
}

// Anyone may open connections; past the limit of those that no request has passed admission
// on, the oldest gives way. Connections that passed stay, however many come.
TEST_F(HttpWire, TheOldestUnprovenConnectionGivesWayPastTheLimit) {
    HttpLimits limits = shortLimits();
    limits.firstByte = limits.idle = 5000ms;
    limits.unproven = 3;
    start(limits);
    Client proven(server->port());
    proven.send(get("/a"));
    ASSERT_TRUE(proven.response(1000ms).has_value());
    Client refused(server->port()); // a refusal does not count as passing
    refused.send(get("/refused"));
    ASSERT_TRUE(refused.response(1000ms).has_value());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<Client>(server->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::this_thread::sleep_for(100ms); // the server has taken them all
    EXPECT_FALSE(refused.closesWithin(100ms)) << "three unproven: none gives way yet";
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(server->port()));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(refused.closesWithin(500ms)) << "the oldest unproven one";
    EXPECT_TRUE(idle[0]->closesWithin(500ms));
    EXPECT_TRUE(idle[1]->closesWithin(500ms));
    for (size_t i = 2; i < idle.size(); ++i)
        EXPECT_FALSE(idle[i]->closesWithin(50ms)) << i;
    proven.send(get("/c"));
    auto again = proven.response(1000ms);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->ends_with("GET /c 0")) << *again;
}

TEST_F(HttpWire, ARequestBegunLateInTheIdleWaitGetsItsWholeTime) {
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    c.send(get("/1"));
    ASSERT_TRUE(c.response(1000ms).has_value());
    // 700 ms into the 900 ms idle wait the next request starts; its body comes 400 ms later,
    // within its own 900 ms request limit.
    std::this_thread::sleep_for(700ms);
    c.send(post("/2", 2));
    std::this_thread::sleep_for(400ms);
    c.send("hi");
    auto r = c.response(1000ms);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->ends_with("POST /2 2")) << *r;
}

TEST_F(HttpWire, ARequestIsCutAtItsRequestLimit) {
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    auto t0 = Clock::now();
    c.send(post("/p", 10) + "12345");
    expectCutBetween(c, t0, 850, 1300);
}

TEST_F(HttpWire, AHandlerPastTheExchangeLimitLosesItsReplyNotItsEffect) {
    slowFor = 2000ms;
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    auto t0 = Clock::now();
    c.send(get("/slow"));
    expectCutBetween(c, t0, 1400, 1900);
    EXPECT_FALSE(slowDone.load());
    slow.join();
    EXPECT_TRUE(slowDone.load());
}

TEST_F(HttpWire, AHandlerWithinTheExchangeLimitIsAnswered) {
    slowFor = 600ms;
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    c.send(get("/slow"));
    auto r = c.response(2000ms);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->ends_with("GET /slow 0")) << *r;
}

TEST_F(HttpWire, HeadAnswersWithTheGetHeadersAndNoBody) {
    start();
    Client c(server->port());
    ASSERT_TRUE(c.connected());
    c.send("HEAD /h HTTP/1.1\r\nHost: good\r\n\r\n");
    auto head = c.response(1000ms, true);
    ASSERT_TRUE(head.has_value());
    // The length of the body the handler made ("HEAD /h 0"), as a GET would be told.
    EXPECT_NE(head->find("Content-Length: 9\r\n"), std::string::npos) << *head;
    // The next reply on the connection starts right after the HEAD reply's headers.
    c.send(get("/h"));
    auto next = c.response(1000ms);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->starts_with("HTTP/1.1 200")) << *next;
    EXPECT_TRUE(next->ends_with("GET /h 0"));
}

TEST(ParseRequest, AsAConnectionReadsIt) {
    const HttpLimits limits;
    struct Case {
        std::string what, bytes;
        bool ok;
        size_t bodySize;
    };
    const std::vector<Case> cases = {
        {"no body", "GET /x?t=1 HTTP/1.1\r\nHost: h\r\nCookie: a=b\r\n\r\n", true, 0},
        {"body", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", true, 3},
        {"long body", "POST /x HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'z'),
         true, limits.keptBody},
        {"chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         true, 3},
        {"header cut", "GET /x HTTP/1.1\r\nHost: h\r\n", false, 0},
        {"body cut", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", false, 0},
        {"over the maximum",
         "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(limits.maxBody + 1) + "\r\n\r\n",
         false, 0},
        {"not HTTP", "hello\r\n\r\n", false, 0},
        {"header over 16 KiB", "GET / HTTP/1.1\r\nX: " + std::string(17000, 'a') + "\r\n\r\n",
         false, 0},
    };
    for (const auto& c : cases) {
        auto r = parseRequest(c.bytes, limits);
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (r) {
            EXPECT_EQ(r->body.size(), c.bodySize) << c.what;
        }
    }
    auto r = parseRequest(cases[0].bytes, limits);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "/x?t=1");
    EXPECT_EQ(r->header("cookie"), "a=b");
}

} // namespace
} // namespace velmaro
