// The Windows data directory rule, and the store's files written and read by this edition.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "scoped_env.h"
#include "store/store.h"
#include "test_util.h"

namespace velmaro {
namespace {

TEST(UserDataDirWindows, FirstMatchWins) {
    struct Case {
        std::optional<std::string> data, local, roaming;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"D:\\v", "C:\\L", "C:\\R", "D:\\v"},
        {"rel\\dir", std::nullopt, std::nullopt, "rel\\dir"},
        {std::nullopt, "C:\\L", "C:\\R", "C:\\L\\VELMARO VPN"},
        {"", "C:\\L", "C:\\R", "C:\\L\\VELMARO VPN"},
        {std::nullopt, std::nullopt, "C:\\R", "C:\\R\\velmaro-vpn"},
        {std::nullopt, "", "C:\\R", "C:\\R\\velmaro-vpn"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("VELMARO_DATA", c.data).set("LOCALAPPDATA", c.local).set("AppData", c.roaming);
        EXPECT_EQ(userDataDir(), c.want);
    }
}

TEST(UserDataDirWindows, TemporaryDirectoryIsTheLastResort) {
    test::ScopedEnv env;
    env.set("VELMARO_DATA", std::nullopt)
        .set("LOCALAPPDATA", std::nullopt)
        .set("AppData", std::nullopt);
    const std::string dir = userDataDir();
    EXPECT_TRUE(dir.ends_with("\\velmaro-vpn")) << dir;
    EXPECT_FALSE(dir.ends_with("\\\\velmaro-vpn")) << dir;
    EXPECT_TRUE(std::filesystem::is_directory(dir.substr(0, dir.size() - 12))) << dir;
}

} // namespace
} // namespace velmaro
