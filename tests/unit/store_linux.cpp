// The Linux data directory rule and the permission bits of the per-user files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/files.h"
#include "scoped_env.h"
#include "store/store.h"
#include "test_util.h"

namespace velmaro {
namespace {

TEST(UserDataDirLinux, FirstMatchWins) {
    struct Case {
        std::optional<std::string> data, xdg, home;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"/srv/v", "/x", "/home/u", "/srv/v"},
        {"rel", std::nullopt, std::nullopt, "rel"},
        {std::nullopt, "/x", "/home/u", "/x/velmaro-vpn"},
        {"", "/x", "/home/u", "/x/velmaro-vpn"}, // empty counts as unset
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/velmaro-vpn"},
        {std::nullopt, "", "/home/u", "/home/u/.local/share/velmaro-vpn"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("VELMARO_DATA", c.data).set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
        EXPECT_EQ(userDataDir(), c.want);
    }
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(StoreLinux, DirectoryIs0700AndFilesAre0600) {
    test::TempDir tmp;
    test::ScopedEnv env;
    const std::string dir = tmp.file("p/velmaro-vpn");
    env.set("VELMARO_DATA", dir).set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto st = newStore();
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(tmp.file("p")), 0700u); // missing parents too
    ASSERT_TRUE(st->SaveSettings(Settings{}));
    ASSERT_TRUE(st->SaveSecret(Secret{.Token = "t"}));
    EXPECT_EQ(modeOf(st->path("settings.json")), 0600u);
    EXPECT_EQ(modeOf(st->path("device.bin")), 0600u);
    EXPECT_EQ(modeOf(st->path("device.key")), 0600u);
}

} // namespace
} // namespace velmaro
