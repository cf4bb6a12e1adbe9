// The window opener's portable parts: single-use launch codes, the browser's arguments and a
// second start's request for a launch address.
#include <gtest/gtest.h>

#include <set>

#include "main/launch_request.h"
#include "shell/browser.h"
#include "web/launch_codes.h"

namespace velmaro {
namespace {

TEST(LaunchCodes, EachCodeOpensOnceAndOnlyWhenIssued) {
    LaunchCodes codes;
    auto a = codes.issue();
    auto b = codes.issue();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_FALSE(codes.redeem(""));
    EXPECT_FALSE(codes.redeem(a->substr(1)));
    EXPECT_FALSE(codes.redeem(std::string(32, '0')));
    EXPECT_TRUE(codes.redeem(*b));
    EXPECT_FALSE(codes.redeem(*b)) << "spent";
    EXPECT_TRUE(codes.redeem(*a)) << "another code's use spends only that one";
}

TEST(LaunchCodes, AnExpiredCodeIsRefusedAndSpent) {
    LaunchCodes codes(std::chrono::milliseconds(40));
    auto old = codes.issue();
    ASSERT_TRUE(old);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    auto fresh = codes.issue();
    EXPECT_FALSE(codes.redeem(*old));
    EXPECT_TRUE(codes.redeem(*fresh));
}

TEST(LaunchCodes, TheOldestGivesWayPastTheLimit) {
    LaunchCodes codes;
    std::vector<std::string> issued;
    for (size_t i = 0; i <= kMaxLaunchCodes; ++i)
        issued.push_back(*codes.issue());
    EXPECT_FALSE(codes.redeem(issued.front()));
    for (size_t i = 1; i < issued.size(); ++i)
        EXPECT_TRUE(codes.redeem(issued[i])) << i;
}

TEST(BrowserArguments, TheSevenInOrderNoTranslationThenTheEditions) {
    auto args = browserArguments("http://127.0.0.1:5/open?c=ab", "/data/ui");
    const std::vector<std::string> seven{"--app=http://127.0.0.1:5/open?c=ab",
                                         "--window-size=1100,860",
                                         "--user-data-dir=/data/ui",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-sync",
                                         "--disable-extensions"};
    ASSERT_GE(args.size(), seven.size());
    EXPECT_EQ(std::vector(args.begin(), args.begin() + 7), seven);
    ASSERT_GE(args.size(), seven.size() + 1);
    EXPECT_EQ(args[7], "--disable-features=Translate");
    EXPECT_EQ(std::vector(args.begin() + 8, args.end()), editionBrowserArguments());
}

// Answers every post with one reply and keeps the request.
class CannedTransport : public HttpTransport {
public:
    explicit CannedTransport(Result<RawReply> r) : reply_(std::move(r)) {}
    Result<RawReply> post(const HttpPost& request) const override {
        seen = request;
        return reply_;
    }
    mutable HttpPost seen;

private:
    Result<RawReply> reply_;
};

TEST(RequestLaunchURL, AsksTheInterfaceWithItsTokenAndTakesOnlyItsOwnAddress) {
    const std::string open = "http://127.0.0.1:4321/open?t=" + std::string(48, 'a');
    const std::string mine = "http://127.0.0.1:4321/open?c=" + std::string(32, 'b');
    CannedTransport ok(RawReply{200, R"({"ok":true,"url":")" + mine + "\"}"});
    EXPECT_EQ(requestLaunchURL(open, ok).value_or(""), mine);
    EXPECT_EQ(ok.seen.url, "http://127.0.0.1:4321/api/launch_url");
    EXPECT_EQ(ok.seen.body, "{}");
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Cookie", "vvpn=" + std::string(48, 'a')}, {"Content-Type", "application/json"}};
    EXPECT_EQ(ok.seen.headers, headers);

    struct Case {
        const char* what;
        std::string openURL;
        Result<RawReply> reply;
    };
    const std::vector<Case> refused{
        {"refusal", open, RawReply{403, "forbidden\n"}},
        {"not ok", open, RawReply{200, R"({"ok":false,"error":"x"})"}},
        {"another host's address", open,
         RawReply{200, R"({"ok":true,"url":"http://127.0.0.1:9/open?c=b"})"}},
        {"the token address", open, RawReply{200, R"({"ok":true,"url":")" + open + "\"}"}},
        {"not JSON", open, RawReply{200, "<html>"}},
        {"unreachable", open, fail("injoignable")},
        {"no token in ui.addr", "http://127.0.0.1:4321/open?t=", RawReply{200, "{}"}},
        {"not an open address", "http://127.0.0.1:4321/", RawReply{200, "{}"}},
    };
    for (const auto& c : refused) {
        CannedTransport t(c.reply);
        EXPECT_FALSE(requestLaunchURL(c.openURL, t).has_value()) << c.what;
    }
}

} // namespace
} // namespace velmaro
