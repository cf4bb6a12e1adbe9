// One connection of the helper: the line it reads, the reply it writes.
#include <gtest/gtest.h>

#include "helper/helper_server.h"
#include "helper_fakes.h"

namespace velmaro::test {
namespace {

class HelperServerTest : public ::testing::Test {
protected:
    HelperServerTest() {
        HelperDeps d;
        d.services = std::make_shared<FakeServices>();
        d.tunnels = std::make_shared<FakeTunnels>();
        d.exePath = [] { return Result<std::string>("/x"); };
        d.configFile = [] { return std::string("/nonexistent/velmarovpn.conf.dpapi"); };
        helper = std::make_shared<Helper>(std::move(d));
    }
    std::string answer(const std::string& in, size_t chunk = 8192) {
        StringStream s(in, chunk);
        HelperServer::answer(*helper, s);
        return s.out;
    }
    std::shared_ptr<Helper> helper;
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

TEST_F(HelperServerTest, LongLinesAreReadUpToTheLimit) {
    std::string tenMb = "{\"cmd\":\"hello\",\"pad\":\"" + std::string(10u << 20, 'x') + "\"}\n";
    EXPECT_EQ(answer(tenMb), "{\"ok\":true,\"version\":\"1.0.8\"}\n");
    EXPECT_EQ(answer(std::string(kMaxRequestLine + 8192, 'x') + "\n"), "") << "dropped, no reply";
}

TEST_F(HelperServerTest, SetsTheSixtySecondDeadline) {
    StringStream s("{\"cmd\":\"hello\"}\n");
    auto before = PipeClock::now();
    HelperServer::answer(*helper, s);
    EXPECT_GE(s.deadline, before + std::chrono::seconds(60));
}

TEST_F(HelperServerTest, ReadErrorsCloseWithoutReply) {
    StringStream s("{\"cmd\":\"hello\"}\n");
    s.readError = Error("Connection reset by peer");
    HelperServer::answer(*helper, s);
    EXPECT_EQ(s.out, "");
}

} // namespace
} // namespace velmaro::test
