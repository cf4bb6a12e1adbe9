#include <gtest/gtest.h>

#include "account/api_error.h"
#include "account/reply.h"

namespace velmaro {
namespace {

constexpr char kComms[] = "Erreur de communication avec VELMARO.";

// What a reply must come to: success, the unexpected-reply text, or an APIError with a code.
struct Want {
    enum Kind { Ok, Unexpected, Api } kind;
    std::string code;
};

std::string paddedOk(size_t size) {
    const std::string head = R"({"ok":true,"p":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

RawReply cutAt1MiB(const std::string& full) {
    RawReply r;
    r.status = 200;
    r.body = full.substr(0, kMaxReplyBytes);
    r.truncated = full.size() > kMaxReplyBytes;
    return r;
}

TEST(AccountReplyDecision, RawBodies) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        Want want;
    };
    const std::vector<Case> cases = {
        {"true ok", 200, R"({"ok":true})", {Want::Ok}},
        {"empty object", 200, "{}", {Want::Api, ""}},
        {"top-level null", 200, "null", {Want::Api, ""}},
        {"false ok with code", 200, R"({"ok":false,"error":"bad_code"})", {Want::Api, "bad_code"}},
        {"code without ok", 200, R"({"error":"rate"})", {Want::Api, "rate"}},
        {"null ok and error", 200, R"({"ok":null,"error":null})", {Want::Api, ""}},
        {"true ok with an error code", 200, R"({"ok":true,"error":"rate"})", {Want::Ok}},
        {"status 500 with true ok", 500, R"({"ok":true})", {Want::Ok}},
        {"status 200 with false ok",
         200,
         R"({"ok":false,"error":"server"})",
         {Want::Api, "server"}},
        {"empty body", 200, "", {Want::Unexpected}},
        {"white space only", 200, " \r\n", {Want::Unexpected}},
        {"array", 200, R"([{"ok":true}])", {Want::Unexpected}},
        {"string", 200, R"("ok")", {Want::Unexpected}},
        {"number", 200, "1", {Want::Unexpected}},
        {"boolean", 200, "true", {Want::Unexpected}},
        {"ok as string", 200, R"({"ok":"true"})", {Want::Unexpected}},
        {"ok as number", 200, R"({"ok":1})", {Want::Unexpected}},
        {"error as number", 200, R"({"ok":false,"error":42})", {Want::Unexpected}},
        {"error as number beside true ok", 200, R"({"ok":true,"error":42})", {Want::Unexpected}},
        {"HTML error page", 502, "<html><body>Bad Gateway</body></html>", {Want::Unexpected}},
        {"cut JSON", 200, R"({"ok":tr)", {Want::Unexpected}},
        {"trailing garbage", 200, R"({"ok":true} x)", {Want::Unexpected}},
        {"white space around", 200, " {\"ok\":true}\n", {Want::Ok}},
        {"unknown members", 200, R"({"ok":true,"extra":[1,{"a":null}],"n":1.5})", {Want::Ok}},
    };
    for (const auto& c : cases) {
        const auto r = decodeReply(RawReply{c.status, c.body, false}, {});
        switch (c.want.kind) {
        case Want::Ok:
            EXPECT_TRUE(r.has_value()) << c.what << ": " << (r ? "" : r.error().text);
            break;
        case Want::Unexpected:
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().text, kUnexpectedReplyText) << c.what;
            EXPECT_FALSE(r.error().api) << c.what;
            break;
        case Want::Api:
            ASSERT_FALSE(r.has_value()) << c.what;
            ASSERT_TRUE(r.error().api) << c.what;
            EXPECT_EQ(r.error().api->code, c.want.code) << c.what;
            EXPECT_EQ(r.error().api->http, c.status) << c.what;
            EXPECT_EQ(r.error().text, apiErrorText(c.want.code)) << c.what;
            break;
        }
    }
}

TEST(AccountReplyDecision, EmptyObjectGivesTheCommunicationText) {
    const auto r = decodeReply(RawReply{200, "{}", false}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kComms);
}

TEST(AccountReplyDecision, OneMebibyteLimit) {
    // Exactly 1 MiB is read whole; one byte more is cut, and then unexpected even when
    // the cut leaves valid JSON behind.
    EXPECT_TRUE(decodeReply(cutAt1MiB(paddedOk(kMaxReplyBytes)), {}));
    const auto over = decodeReply(cutAt1MiB(paddedOk(kMaxReplyBytes + 1)), {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, kUnexpectedReplyText);
    const auto trailingSpace = decodeReply(cutAt1MiB(paddedOk(kMaxReplyBytes) + " "), {});
    ASSERT_FALSE(trailingSpace);
    EXPECT_EQ(trailingSpace.error().text, kUnexpectedReplyText);
}

TEST(AccountReplyRecords, PairReplyFilled) {
    pairResp p;
    const std::string body = R"({"ok":true,"token":"T","name":"PC","profile":"strict","unknown":1,
        "conf":{"address":"10.66.0.7/32","address6":"fd00::7/128","dns":"10.66.0.1",
                "endpoint":"fr1.velmaro-vpn.fr:51820","server_pub":"S","psk":"P",
                "allowed":"0.0.0.0/0, ::/0","keepalive":25,"mtu":1420}})";
    ASSERT_TRUE(decodeReply(RawReply{200, body, false}, &p));
    EXPECT_EQ(p.Token, "T");
    EXPECT_EQ(p.Name, "PC");
    EXPECT_EQ(p.Profile, "strict");
    EXPECT_EQ(p.Conf.Address, "10.66.0.7/32");
    EXPECT_EQ(p.Conf.Address6, "fd00::7/128");
    EXPECT_EQ(p.Conf.DNS, "10.66.0.1");
    EXPECT_EQ(p.Conf.Endpoint, "fr1.velmaro-vpn.fr:51820");
    EXPECT_EQ(p.Conf.ServerPub, "S");
    EXPECT_EQ(p.Conf.PSK, "P");
    EXPECT_EQ(p.Conf.Allowed, "0.0.0.0/0, ::/0");
    EXPECT_EQ(p.Conf.Keepalive, 25);
}

TEST(AccountReplyRecords, AbsentAndNullMembersStayEmpty) {
    pairResp p;
    ASSERT_TRUE(decodeReply(
        RawReply{200, R"({"ok":true,"token":null,"conf":{"dns":null,"keepalive":null}})", false},
        &p));
    EXPECT_EQ(p.Token, "");
    EXPECT_EQ(p.Conf.DNS, "");
    EXPECT_EQ(p.Conf.Keepalive, 0);

    configResp c;
    ASSERT_TRUE(decodeReply(RawReply{200, R"({"ok":true,"conf":null})", false}, &c));
    EXPECT_EQ(c.Conf.Endpoint, "");

    APIStatus s;
    ASSERT_TRUE(
        decodeReply(RawReply{200, R"({"ok":true,"profiles":null,"device":null})", false}, &s));
    EXPECT_FALSE(s.Profiles);
    EXPECT_EQ(s.Device.Profile, "");

    ipResp ip;
    ASSERT_TRUE(decodeReply(RawReply{200, R"({"ok":true})", false}, &ip)); // "rotate"-like reply
    EXPECT_EQ(ip.IP, "");
}

TEST(AccountReplyRecords, WrongTypeFailsWithTheReadersError) {
    struct Case {
        std::string body;
        std::string member;
    };
    const std::vector<Case> cases = {
        {R"({"ok":true,"conf":{"endpoint":51820}})", "conf.endpoint"},
        {R"({"ok":true,"conf":{"keepalive":"25"}})", "conf.keepalive"},
        {R"({"ok":true,"conf":{"keepalive":2.5}})", "conf.keepalive"},
        {R"({"ok":true,"conf":{"keepalive":9223372036854775808}})", "conf.keepalive"},
        {R"({"ok":true,"conf":"x"})", "conf"},
        {R"({"ok":true,"token":true})", "token"},
    };
    for (const auto& c : cases) {
        pairResp p;
        const auto r = decodeReply(RawReply{200, c.body, false}, &p);
        ASSERT_FALSE(r) << c.body;
        EXPECT_FALSE(r.error().api) << c.body;
        EXPECT_NE(r.error().text, kUnexpectedReplyText) << c.body;
        EXPECT_NE(r.error().text.find("« " + c.member + " »"), std::string::npos) << r.error().text;
    }
    // The same members decide nothing when no record is wanted, or after a refusal.
    EXPECT_TRUE(decodeReply(RawReply{200, cases[0].body, false}, {}));
    pairResp p;
    const auto refused =
        decodeReply(RawReply{200, R"({"ok":false,"error":"limit","conf":5})", false}, &p);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().isApiCode("limit"));
}

TEST(AccountReplyRecords, StatusFilledInItsNestedObjects) {
    const std::string body = R"({"ok":true,
        "device":{"name":"PC","ip":"10.66.0.7","profile":"ads","profile_label":"Publicités et traqueurs"},
        "state":{"connected":true,"exit_ip":"203.0.113.9","rotating":true,"dedicated":false,
                 "last_hs":1767225600123},
        "service":{"active":true,"label":"Mensuel"},
        "stats":{"visited_24h":120,"blocked_24h":17},
        "profiles":[{"id":"standard","label":"Standard","text":"t1"},null,{"id":"strict"}],
        "app":{"latest":"1.0.9","url":"https://example.invalid/dl"}})";
    APIStatus s;
    ASSERT_TRUE(decodeReply(RawReply{200, body, false}, &s));
    EXPECT_EQ(s.Device.Name, "PC");
    EXPECT_EQ(s.Device.Profile, "ads");
    EXPECT_EQ(s.Device.ProfileLabel, "Publicités et traqueurs");
    EXPECT_TRUE(s.State.Connected);
    EXPECT_EQ(s.State.ExitIP, "203.0.113.9");
    EXPECT_TRUE(s.State.Rotating);
    EXPECT_FALSE(s.State.Dedicated);
    EXPECT_EQ(s.State.LastHS, 1767225600123);
    EXPECT_TRUE(s.Service.Active);
    EXPECT_EQ(s.Service.Label, "Mensuel");
    EXPECT_EQ(s.Stats.Visited, 120);
    EXPECT_EQ(s.Stats.Blocked, 17);
    ASSERT_TRUE(s.Profiles);
    ASSERT_EQ(s.Profiles->size(), 3u);
    EXPECT_EQ((*s.Profiles)[0].Text, "t1");
    EXPECT_EQ((*s.Profiles)[1].ID, ""); // a null entry is an empty profile
    EXPECT_EQ((*s.Profiles)[2].ID, "strict");
    EXPECT_EQ(s.App.Latest, "1.0.9");

    const std::vector<std::pair<std::string, std::string>> wrong = {
        {R"({"ok":true,"state":{"rotating":"yes"}})", "state.rotating"},
        {R"({"ok":true,"service":{"active":1}})", "service.active"},
        {R"({"ok":true,"stats":{"blocked_24h":-1.0}})", "stats.blocked_24h"},
        {R"({"ok":true,"profiles":{"id":"x"}})", "profiles"},
        {R"({"ok":true,"profiles":[{"id":"x"},7]})", "profiles[1]"},
        {R"({"ok":true,"profiles":[{"label":false}]})", "profiles[0].label"},
        {R"({"ok":true,"app":[]})", "app"},
    };
    for (const auto& [b, member] : wrong) {
        APIStatus t;
        const auto r = decodeReply(RawReply{200, b, false}, &t);
        ASSERT_FALSE(r) << b;
        EXPECT_NE(r.error().text.find("« " + member + " »"), std::string::npos) << r.error().text;
    }
}

TEST(AccountReplyRecords, ExitAddressReply) {
    ipResp ip;
    ASSERT_TRUE(decodeReply(
        RawReply{200, R"({"ok":true,"ip":"203.0.113.9","ip6":"2001:db8::9"})", false}, &ip));
    EXPECT_EQ(ip.IP, "203.0.113.9");
    EXPECT_EQ(ip.IP6, "2001:db8::9");
}

} // namespace
} // namespace velmaro
