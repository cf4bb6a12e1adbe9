// Loopback stand-ins for the connection test's outside peers: a DNS responder with a scripted
// reply, a TCP listener, a port nobody listens on, and a one-reply HTTP server. Each runs on a
// thread of its own and stops with the object.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag_targets.h"

namespace velmaro::test {

namespace asio = boost::asio;

// Runs an io_context on a thread until the owner goes.
class IoThread {
public:
    IoThread() = default;
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;
    ~IoThread() { stop(); }
    // Owners call this first in their destructor, before the objects the handlers use go.
    void stop() {
        io.stop();
        if (thread_.joinable())
            thread_.join();
    }
    void start() {
        thread_ = std::thread([this] { io.run(); });
    }
    asio::io_context io;

private:
    std::thread thread_;
};

// Answers each query the way it was told, and keeps the last query it received.
class DnsResponder {
public:
    enum class Reply {
        Answer,    // header with the query's identifier, no error
        ErrorCode, // the query's identifier, rcode 2 (server failure)
        Short,     // 11 bytes only
        WrongId,   // another identifier
        Silence,   // nothing at all
    };

    explicit DnsResponder(Reply reply, const std::string& address = "127.0.0.1")
        : reply_(reply), socket_(loop_.io) {
        boost::system::error_code ec;
        socket_.open(asio::ip::make_address(address).is_v6() ? asio::ip::udp::v6()
                                                             : asio::ip::udp::v4(),
                     ec);
        if (!ec)
            socket_.bind({asio::ip::make_address(address), 0}, ec);
        if (ec)
            return;
        port_ = socket_.local_endpoint().port();
        receive();
        loop_.start();
    }

    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;
    ~DnsResponder() { loop_.stop(); }

    [[nodiscard]] uint16_t port() const { return port_; } // 0 when it could not bind
    std::vector<uint8_t> lastQuery() {
        std::lock_guard lock(mu_);
        return query_;
    }

private:
    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), peer_,
                                   [this](const boost::system::error_code& ec, size_t n) {
                                       if (ec)
                                           return;
                                       answer(n);
                                       receive();
                                   });
    }

    void answer(size_t n) {
        std::vector<uint8_t> query(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(n));
        {
            std::lock_guard lock(mu_);
            query_ = query;
        }
        if (reply_ == Reply::Silence || n < 2)
            return;
        std::vector<uint8_t> out = {query[0], query[1], 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
        if (reply_ == Reply::ErrorCode)
            out[3] = 0x82;
        if (reply_ == Reply::WrongId)
            out[0] ^= 0xff;
        if (reply_ == Reply::Short)
            out.resize(11);
        boost::system::error_code ignored;
        socket_.send_to(asio::buffer(out), peer_, 0, ignored);
    }

    Reply reply_;
    IoThread loop_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint peer_;
    std::array<uint8_t, 1500> buffer_{};
    uint16_t port_ = 0;
    std::mutex mu_;
    std::vector<uint8_t> query_;
};

// A listening TCP socket that never accepts: the system completes connections on its own.
class TcpListener {
public:
    TcpListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {}
    [[nodiscard]] uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
};

// A loopback port that was free a moment ago and on which nobody listens.
inline uint16_t closedPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// Reads each request's headers, writes `reply` as it is and closes the connection. With
// `atOnce`, it writes without reading first, as a server that speaks before the client does.
class ScriptedHttpServer {
public:
    explicit ScriptedHttpServer(std::string reply, bool atOnce = false)
        : reply_(std::move(reply)), atOnce_(atOnce),
          acceptor_(loop_.io, {asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        loop_.start();
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;
    ~ScriptedHttpServer() { loop_.stop(); }

    [[nodiscard]] uint16_t port() const { return port_; }
    [[nodiscard]] std::string url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
    }

private:
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        asio::ip::tcp::socket socket;
        asio::streambuf request;
    };

    void accept() {
        auto c = std::make_shared<Connection>(loop_.io);
        acceptor_.async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
            if (ec)
                return;
            const auto answer = [this, c](const boost::system::error_code&, size_t) {
                boost::system::error_code ignored;
                asio::write(c->socket, asio::buffer(reply_), ignored);
                c->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            };
            if (atOnce_)
                answer({}, 0);
            else
                asio::async_read_until(c->socket, c->request, "\r\n\r\n", answer);
            accept();
        });
    }

    std::string reply_;
    bool atOnce_;
    IoThread loop_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = acceptor_.local_endpoint().port();
};

// Resolves from the hosts file only: no query leaves the machine.
inline const char* const kLocalHost = "localhost";
// A label longer than 63 bytes: the resolver refuses it before asking any server.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".test";

// Every target of the connection test on loopback, where nothing answers until a test puts a
// stand-in there.
inline DiagTargets loopbackTargets() {
    using namespace std::chrono_literals;
    DiagTargets t;
    t.listOtherTunnels = [] { return std::vector<std::string>{}; };
    t.dnsPort = closedPort();
    t.dnsTestName = "example.test";
    t.tcpAddress = "127.0.0.1";
    t.tcpPort = closedPort();
    t.accountHost = kLocalHost;
    t.httpsUrl = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
    t.httpsUseProxy = false;
    t.limits = {.dns = 500ms, .tcp = 1s, .resolve = 2s, .https = 2s};
    return t;
}

} // namespace velmaro::test
