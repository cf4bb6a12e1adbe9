// The secure-access check's HEAD request against loopback servers.
#include <gtest/gtest.h>

#include "diag/https_probe.h"
#include "diag_loopback.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

HeadRequest to(const std::string& url) {
    return {.url = url, .limit = 3s, .useProxy = false};
}

TEST(DiagHttps, AnyHttpStatusIsAReply) {
    for (const char* status : {"200 OK", "404 Not Found", "500 Internal Server Error"}) {
        test::ScriptedHttpServer portal(std::string("HTTP/1.1 ") + status +
                                        "\r\nContent-Length: 0\r\n\r\n");
        const auto time = headRequestTime(to(portal.url("http")));
        EXPECT_TRUE(time) << status << ": " << time.error().text;
    }
}

TEST(DiagHttps, NoConnectionOrNoTlsFails) {
    test::ScriptedHttpServer plain("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
    EXPECT_FALSE(headRequestTime(to(plain.url("https")))) << "a server that does not speak TLS";
    const auto refused = "https://127.0.0.1:" + std::to_string(test::closedPort()) + "/";
    EXPECT_FALSE(headRequestTime(to(refused))) << "a refused connection";
}

TEST(DiagHttps, AServerThatNeverRepliesFailsAtTheLimit) {
    test::TcpListener neverAccepts;
    const auto start = std::chrono::steady_clock::now();
    HeadRequest request = to("http://127.0.0.1:" + std::to_string(neverAccepts.port()) + "/");
    request.limit = 500ms;
    EXPECT_FALSE(headRequestTime(request));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 3s);
}

} // namespace
} // namespace velmaro
