#include <gtest/gtest.h>

#include "account/client.h"
#include "account/request_body.h"

namespace velmaro {
namespace {

TEST(AccountRequestBody, MembersInByteOrderWithActionAndVersion) {
    struct Case {
        std::string action;
        Members members;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"status", {}, R"({"a":"status","v":"1.0.8"})"},
        {"pair",
         {{"pub", "K+/="}, {"code", "ABCD2345"}},
         R"({"a":"pair","code":"ABCD2345","pub":"K+/=","v":"1.0.8"})"},
        {"profile", {{"profile", ""}}, R"({"a":"profile","profile":"","v":"1.0.8"})"},
        // "a" and "v" replace caller members of the same name.
        {"rotate", {{"a", "pair"}, {"v", "9.9"}}, R"({"a":"rotate","v":"1.0.8"})"},
        // Byte order, not alphabetical: upper case and "_" sort before lower case.
        {"x",
         {{"b", "1"}, {"B", "2"}, {"_", "3"}, {"é", "4"}},
         R"({"B":"2","_":"3","a":"x","b":"1","v":"1.0.8","é":"4"})"},
        // Quotes, backslashes and control characters are escaped; UTF-8 stays as it is.
        {"profile",
         {{"profile", "a\"b\\c\n\x01 é"}},
         R"({"a":"profile","profile":"a\"b\\c\n\u0001 é","v":"1.0.8"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeRequestBody(c.action, c.members), c.want) << c.want;
}

TEST(AccountRequestBody, InvalidUtf8IsReplacedNotFatal) {
    EXPECT_EQ(encodeRequestBody("profile", {{"profile", "\xff"}}),
              "{\"a\":\"profile\",\"profile\":\"\xEF\xBF\xBD\",\"v\":\"1.0.8\"}");
}

TEST(AccountUserAgent, NamesTheEdition) {
#ifdef _WIN32
    EXPECT_EQ(userAgent(), "VELMARO-VPN/1.0.8 (Windows)");
#else
    EXPECT_EQ(userAgent(), "VELMARO-VPN/1.0.8 (Linux)");
#endif
}

} // namespace
} // namespace velmaro
