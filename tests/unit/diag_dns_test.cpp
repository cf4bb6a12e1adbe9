// The DNS check: the query's bytes, and one probe against a loopback responder per kind of
// reply.
#include <gtest/gtest.h>

#include "diag/dns_probe.h"
#include "diag/endpoint_text.h"
#include "diag_loopback.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using test::DnsResponder;
using Reply = DnsResponder::Reply;

TEST(DiagDnsQuery, IsAStandardRecursiveQueryForTheARecord) {
    const auto query = dnsQuery({0xab, 0xcd}, "example.com");
    ASSERT_TRUE(query) << query.error().text;
    const std::vector<uint8_t> expected = {
        0xab, 0xcd, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // header
        7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',  3,    'c',  'o',  'm',
        0,    0x00, 0x01, 0x00, 0x01, // type A, class IN
    };
    EXPECT_EQ(*query, expected);
    EXPECT_EQ(*dnsQuery({0, 0}, "example.com."), *dnsQuery({0, 0}, "example.com"));
}

TEST(DiagDnsQuery, RefusesNamesThatLabelsCannotCarry) {
    for (const std::string& name :
         std::vector<std::string>{"", ".", "a..b", ".a", std::string(64, 'x') + ".test"})
        EXPECT_FALSE(dnsQuery({0, 0}, name)) << '"' << name << '"';
    EXPECT_TRUE(dnsQuery({0, 0}, std::string(63, 'x') + ".test"));
}

TEST(DiagDnsServer, AnIpv6AddressIsWrittenInBrackets) {
    EXPECT_EQ(endpointText("10.66.0.1", 53), "10.66.0.1:53");
    EXPECT_EQ(endpointText("fd00::1", 53), "[fd00::1]:53");
}

DnsProbeTarget targetFor(const DnsResponder& responder, std::chrono::milliseconds limit = 3s) {
    return {.port = responder.port(), .testName = "example.test", .limit = limit};
}

TEST(DiagDnsProbe, RepliesThatCountAndRepliesThatDoNot) {
    const struct {
        Reply reply;
        bool counts;
    } cases[] = {
        {Reply::Answer, true},
        {Reply::ErrorCode, true}, // only the identifier matters
        {Reply::Short, false},
        {Reply::WrongId, false},
    };
    for (const auto& c : cases) {
        DnsResponder responder(c.reply);
        ASSERT_NE(responder.port(), 0);
        const auto start = std::chrono::steady_clock::now();
        const auto time = dnsProbeAt("127.0.0.1", targetFor(responder));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(time.has_value(), c.counts) << static_cast<int>(c.reply);
        EXPECT_LT(took, 1s) << "one datagram decides, without waiting for the deadline";
        if (time) {
            EXPECT_LE(*time, took);
        }
    }
}

TEST(DiagDnsProbe, SendsTheQueryWithAFreshRandomIdentifier) {
    DnsResponder responder(Reply::Answer);
    ASSERT_TRUE(dnsProbeAt("127.0.0.1", targetFor(responder)));
    const auto first = responder.lastQuery();
    ASSERT_TRUE(dnsProbeAt("127.0.0.1", targetFor(responder)));
    const auto second = responder.lastQuery();
    ASSERT_GE(first.size(), 12u);
    ASSERT_GE(second.size(), 12u);
    const auto expected = dnsQuery({first[0], first[1]}, "example.test");
    EXPECT_EQ(first, *expected);
    // Two equal draws of 16 bits happen once in 65536 runs.
    EXPECT_FALSE(first[0] == second[0] && first[1] == second[1]);
}

TEST(DiagDnsProbe, SilenceFailsAtTheDeadline) {
    DnsResponder responder(Reply::Silence);
    const auto start = std::chrono::steady_clock::now();
    const auto time = dnsProbeAt("127.0.0.1", targetFor(responder, 300ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(time);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
}

TEST(DiagDnsProbe, FailsOnAnAddressThatIsNotAnIpAddress) {
    EXPECT_FALSE(dnsProbeAt("dns.example.test", {.testName = "example.test", .limit = 300ms}));
}

TEST(DiagDnsProbe, ReachesAnIpv6Server) {
    DnsResponder responder(Reply::Answer, "::1");
    if (responder.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    const auto time = dnsProbeAt("::1", targetFor(responder));
    EXPECT_TRUE(time) << time.error().text;
    EXPECT_FALSE(responder.lastQuery().empty());
}

} // namespace
} // namespace velmaro
