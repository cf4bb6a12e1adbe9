// The one-line JSON records of the helper pipe: member order and presence, and what the
// helper refuses as "requête invalide".
#include <gtest/gtest.h>

#include "pipe/pipe_protocol.h"

namespace velmaro::test {
namespace {

TEST(PipeProtocolTest, RequestMembersInOrderAndOnlyWhenSet) {
    // The texts all differ, so a value written under the wrong key would show.
    TunnelParams p{.PrivateKey = "k",
                   .Address = "a",
                   .DNS = "d",
                   .ServerPub = "s",
                   .PSK = "p",
                   .Endpoint = "e:1",
                   .Allowed = "r",
                   .Keepalive = 25};
    // Each row works both ways: the request must encode to exactly this text, and the text must
    // decode to an equal request.
    struct {
        HelperReq req;
        const char* json;
    } cases[] = {
        {{"down"}, R"({"cmd":"down"})"},
        {{"up", std::nullopt, false}, R"({"cmd":"up"})"},
        {{"up", std::nullopt, true}, R"({"cmd":"up","persist":true})"},
        {{"apply", p, false},
         R"({"cmd":"apply","params":{"private_key":"k","address":"a","dns":"d","server_pub":"s",)"
         R"("psk":"p","endpoint":"e:1","allowed":"r","keepalive":25}})"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(encodeRequest(c.req), c.json);
        // The newline is added here because encodeRequest returns the bare object; the decoder has
        // to accept the line ending.
        auto back = decodeRequest(std::string(c.json) + "\n");
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.req);
    }
}

TEST(PipeProtocolTest, ResponseMembersInOrderAndOnlyWhenSet) {
    // Stats are written whenever present, even if all zero, so an idle tunnel differs from a reply
    // without them. 18446744073709551615 is 2^64 - 1, which a double cannot hold exactly, so the
    // counters must pass through as unsigned 64-bit integers.
    struct {
        HelperResp resp;
        const char* json;
    } cases[] = {
        {{.OK = true}, R"({"ok":true})"},
        {{.OK = false, .Err = "commande inconnue"}, R"({"ok":false,"err":"commande inconnue"})"},
        {{.OK = true, .Version = "1.0.8"}, R"({"ok":true,"version":"1.0.8"})"},
        {{.OK = true, .Stats = EngineStats{}},
         R"({"ok":true,"stats":{"up":false,"starting":false,"rx":0,"tx":0,"last_handshake":0}})"},
        {{.OK = true, .Stats = EngineStats{true, false, 18446744073709551615ull, 7, 1797000000}},
         R"({"ok":true,"stats":{"up":true,"starting":false,"rx":18446744073709551615,"tx":7,)"
         R"("last_handshake":1797000000}})"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(encodeResponse(c.resp), c.json);
        auto back = decodeResponse(c.json);
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.resp);
    }
}

TEST(PipeProtocolTest, InvalidUtf8NeverBreaksEncoding) {
    // The bytes ff and fe do not occur in valid UTF-8. The check leaves open how they are written,
    // but the refusal itself must still be encoded.
    HelperResp r{.OK = false, .Err = std::string("bad \xff\xfe text")};
    EXPECT_NE(encodeResponse(r).find("\"ok\":false"), std::string::npos);
}

TEST(PipeProtocolTest, RequestsThatAreNotTheRecordAreRefused) {
    // Refused are input that is not one complete JSON object, further text after it, and members
    // of the wrong type: 1 does not pass for true, nor "25" for 25.
    const char* bad[] = {
        "hello",
        "hello\n",
        "",
        "\n",
        "null",
        "[]",
        "\"hello\"",
        R"({"cmd":"hello"} trailing)",
        R"({"cmd":"hello"}{"cmd":"hello"})",
        R"({"cmd":5})",
        R"({"cmd":"up","persist":"yes"})",
        R"({"cmd":"up","persist":1})",
        R"({"cmd":"apply","params":"x"})",
        R"({"cmd":"apply","params":{"keepalive":"25"}})",
        R"({"cmd":"apply","params":{"private_key":1}})",
        R"({"cmd":"hello")",
    };
    for (const char* line : bad)
        EXPECT_FALSE(decodeRequest(line)) << line;
}

TEST(PipeProtocolTest, LenientWhereTheRecordAllows) {
    // White space around the object, another member order and unknown members are accepted, and
    // null counts as absent. A missing cmd decodes to an empty command rather than an error, so it
    // has to be dealt with after decoding.
    struct {
        const char* line;
        HelperReq expect;
    } cases[] = {
        {"  {\"cmd\":\"hello\"}  \r\n", {"hello"}},
        {R"({})", {""}},
        {R"({"cmd":null,"persist":null,"params":null})", {""}},
        {R"({"cmd":"stats","unknown":[1,2,{"x":3}]})", {"stats"}},
        {R"({"persist":false,"cmd":"up"})", {"up"}},
    };
    for (auto& c : cases) {
        auto r = decodeRequest(c.line);
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(*r, c.expect) << c.line;
    }
}

TEST(PipeProtocolTest, DeepNestingIsRefusedWithoutRecursion) {
    // A parser that recursed once per level could exhaust the stack at 100000 levels. The brackets
    // are balanced, so the refusal is due to depth and not to bad syntax.
    std::string deep =
        R"({"cmd":"hello","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(decodeRequest(deep));
    // Brackets inside strings do not count.
    std::string quoted = R"({"cmd":"hello","x":")" + std::string(1000, '[') + "\"}";
    // Counting bracket characters alone would make this line look deeply nested, so the depth
    // check has to know where strings begin and end.
    EXPECT_TRUE(decodeRequest(quoted));
}

TEST(PipeProtocolTest, ReplyReaderStopsAtTheEndOfTheValue) {
    // Replies are read more loosely than requests, where trailing text is an error: the first
    // complete value counts and the rest is ignored.
    auto r = decodeResponse("{\"ok\":true,\"version\":\"1.0.8\"}\ngarbage after");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Version, "1.0.8");
    EXPECT_FALSE(decodeResponse(""));
    EXPECT_FALSE(decodeResponse("{\"ok\":tr"));
    // rx is unsigned, so a negative number is refused instead of wrapping to a huge count.
    EXPECT_FALSE(decodeResponse(R"({"ok":true,"stats":{"rx":-1}})"));
}

} // namespace
} // namespace velmaro::test
