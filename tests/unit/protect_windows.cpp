// DPAPI under the current user, as the Windows edition protects the device secret.
#include <gtest/gtest.h>

#include "store/protect.h"

namespace velmaro {
namespace {

constexpr std::string_view kPlain = R"({"token":"tok","params":{"private_key":"c2VjcmV0"}})";

TEST(ProtectWindows, RoundTrip) {
    auto blob = protect(kPlain, "");
    ASSERT_TRUE(blob) << blob.error().text;
    EXPECT_EQ(blob->find("tok"), std::string::npos);
    EXPECT_EQ(unprotect(*blob, "").value_or("<failed>"), kPlain);
}

TEST(ProtectWindows, WrongEntropyFailsWithTheSystemError) {
    auto blob = protect(kPlain, "");
    ASSERT_TRUE(blob);
    for (std::string_view other : {std::string_view("VELMARO-VPN-devicf"), std::string_view("")}) {
        auto r = unprotect(*blob, "", other);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().sysCode, 0);
    }
    EXPECT_TRUE(unprotect(*blob, "", appEntropy()));
}

TEST(ProtectWindows, EmptyBlobIsVide) {
    auto r = unprotect("", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "vide");
    EXPECT_EQ(r.error().sysCode, 0);
}

TEST(ProtectWindows, DamagedBlobsFail) {
    auto blob = protect(kPlain, "");
    ASSERT_TRUE(blob);
    std::string flipped = *blob;
    flipped[flipped.size() - 5] ^= 0x10;
    for (const std::string& bad :
         {blob->substr(0, blob->size() / 2), flipped, std::string(64, 'z')})
        EXPECT_FALSE(unprotect(bad, "")) << bad.size();
}

} // namespace
} // namespace velmaro
