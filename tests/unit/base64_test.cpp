#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"

namespace velmaro {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(Base64, RfcVectorsBothWays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        auto back = base64Decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(*back, bytesOf(plain)) << encoded;
    }
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
    for (const char* text :
         {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm8", "Z===", "====", "Zg==Zg==", "Zm9v\n",
          " Zm9v", "Zm 9v", "Zm-v", "Zm_v", "Zm9v=", "Z=g=", "=Zm9"})
        EXPECT_FALSE(base64Decode(text)) << "\"" << text << "\"";
}

} // namespace
} // namespace velmaro
