// The secure-access check keeps libcurl's certificate checks: a server with a certificate no
// authority signed is refused, though its name and address match.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <boost/asio/connect.hpp>

#include "diag/https_probe.h"
#include "diag_loopback.h"
#include "sys/process.h"
#include "test_util.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// `openssl s_server` with a fresh self-signed certificate for 127.0.0.1, stopped with the
// object.
class SelfSignedServer {
public:
    explicit SelfSignedServer(const test::TempDir& dir) : port_(test::closedPort()) {
        const std::string openssl = systemProgram("openssl");
        if (openssl.empty())
            return;
        const std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
        auto made = runProgram(openssl,
                               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                "-keyout", key, "-out", cert},
                               {.output = Output::Discard});
        if (!made || made->exitCode != 0)
            return;
        auto started =
            startProgram(openssl,
                         {"s_server", "-quiet", "-www", "-accept",
                          "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", key},
                         {.output = Output::Discard, .endWithParent = true});
        if (!started)
            return;
        server_.emplace(std::move(*started));
        ready_ = waitUntilListening();
    }
    SelfSignedServer(const SelfSignedServer&) = delete;
    SelfSignedServer& operator=(const SelfSignedServer&) = delete;
    ~SelfSignedServer() {
        if (server_)
            server_->kill();
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::string url() const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/";
    }

private:
    bool waitUntilListening() const {
        boost::asio::io_context io;
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port_);
        for (int i = 0; i < 100; ++i) {
            boost::asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect(at, ec);
            if (!ec)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    uint16_t port_;
    std::optional<Process> server_;
    bool ready_ = false;
};

TEST(DiagTls, ASelfSignedCertificateIsRefused) {
    test::TempDir dir;
    SelfSignedServer server(dir);
    if (!server.ready())
        GTEST_SKIP() << "openssl cannot serve TLS here";
    const auto time = headRequestTime({.url = server.url(), .limit = 5s, .useProxy = false});
    ASSERT_FALSE(time);
    EXPECT_EQ(time.error().sysCode, CURLE_PEER_FAILED_VERIFICATION) << time.error().text;
}

} // namespace
} // namespace velmaro
