// The machine data directory and the sealed configuration file on Linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "test_util.h"
#include "tunnel/config_path_check.h"
#include "tunnel/config_protect.h"
#include "tunnel/config_store.h"
#include "tunnel/machine_dir.h"

namespace velmaro::test {
namespace {

// One text serves as private, public and preshared key in sample(), so a single search of the
// sealed file covers all three.
constexpr char kKeyA[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

class MachineStateTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELMARO_STATE", root().c_str(), 1); }
    void TearDown() override { unsetenv("VELMARO_STATE"); }
    // A path inside the temporary directory that does not exist yet, so prepareDataDir has to
    // create it.
    std::string root() const { return tmp.file("state"); }
    // Failure gives 0xFFFF, which lies outside the 07777 mask (0xFFF), so a missing path can never
    // equal an expected mode. stat follows links, so for a link this is the mode of its target.
    static unsigned mode(const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
    }
    WgConfig sample() {
        WgConfig c;
        // Decides the file name: saveConfig puts this configuration at configPath(), and loading
        // compares the two names again.
        c.name = "velmarovpn";
        c.privateKey = kKeyA;
        c.addresses = {"10.66.0.2/32"};
        c.dns = {"10.66.0.1"};
        c.peers.push_back(WgPeer{.publicKey = kKeyA,
                                 .presharedKey = kKeyA,
                                 .endpoint = "198.18.0.1:51820",
                                 .allowedIps = {"10.66.0.0/24"},
                                 .persistentKeepalive = 25});
        return c;
    }
    TempDir tmp;
};

TEST_F(MachineStateTest, DataRootFollowsTheEnvironment) {
    EXPECT_EQ(dataRoot(), root());
    EXPECT_EQ(configPath(), root() + "/Configurations/velmarovpn.conf.dpapi");
    // An empty variable counts as unset and gives the fixed system directory. Only the path is
    // computed here; nothing is created there.
    setenv("VELMARO_STATE", "", 1);
    EXPECT_EQ(dataRoot(), "/var/lib/velmaro-vpn");
}

TEST_F(MachineStateTest, PrepareCreatesAndRelocksEveryTime) {
    ASSERT_TRUE(prepareDataDir());
    EXPECT_EQ(mode(root()), 0700u);
    EXPECT_EQ(mode(root() + "/Configurations"), 0700u);
    // Loosens the existing directory, so the second call has to repair it and cannot rely on
    // having just created it.
    ASSERT_EQ(::chmod(root().c_str(), 0777), 0);
    ASSERT_TRUE(prepareDataDir());
    EXPECT_EQ(mode(root()), 0700u) << "a loosened directory is locked again";
}

TEST_F(MachineStateTest, PrepareFailsWhenTheFoldersCannotBeMade) {
    // A regular file stands where a parent directory is needed, so creation fails even for root,
    // whom permissions would not stop.
    ASSERT_TRUE(writeFile(tmp.file("file"), "x"));
    setenv("VELMARO_STATE", tmp.file("file/state").c_str(), 1);
    EXPECT_FALSE(prepareDataDir());
}

// Whatever another user put at the data directory's place goes aside, a link as a link, and
// a folder of root's own is made afresh there.
TEST_F(MachineStateTest, PrepareMovesAForeignEntryAside) {
    // The target looks like a valid data directory, so following the link would work unnoticed.
    // The file "keep" and the owner check at the end show that it was left alone.
    const std::string target = tmp.file("target");
    ASSERT_TRUE(makeDirs(target + "/Configurations"));
    ASSERT_TRUE(writeFile(target + "/keep", "x"));
    struct Case {
        std::string name;
        std::function<void(const std::string&)> plant;
    };
    const std::vector<Case> cases = {
        {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }},
        {"file", [](const std::string& p) { ASSERT_TRUE(writeFile(p, "x")); }},
        {"foreign",
         [](const std::string& p) {
             ASSERT_TRUE(makeDirs(p));
             // Giving a directory to another user needs root, and so does the check below that the
             // new folder belongs to uid 0.
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        const std::string at = tmp.file("state-" + c.name);
        c.plant(at);
        setenv("VELMARO_STATE", at.c_str(), 1);
        ASSERT_TRUE(prepareDataDir()) << c.name;
        struct stat st {};
        // lstat looks at the entry itself, so a link still in place would not pass as a directory.
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && mode(at) == 0700u) << c.name;
        // The old entry is renamed with the suffix ".moved-1", not deleted. lstat also finds a
        // link here without following it.
        EXPECT_EQ(::lstat((at + ".moved-1").c_str(), &st), 0) << c.name << ": kept aside";
    }
    struct stat st {};
    EXPECT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the link's target is not chowned";
    EXPECT_TRUE(readFile(target + "/keep"));
}

TEST_F(MachineStateTest, LockDirRefusesALinkInPlaceOfTheDirectory) {
    ASSERT_EQ(::symlink("/tmp", tmp.file("link").c_str()), 0);
    // Following the link would change the permissions of /tmp itself.
    EXPECT_FALSE(lockDir(tmp.file("link")));
}

TEST_F(MachineStateTest, SavedConfigurationIsSealedAndReadsBack) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    auto raw = readFile(configPath());
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find(kKeyA), std::string::npos) << "no key in the clear";
    EXPECT_EQ(raw->find("[Interface]"), std::string::npos);
    EXPECT_EQ(mode(configPath()), 0600u);
    EXPECT_EQ(mode(root() + "/machine.key"), 0600u);
    auto back = loadConfig(configPath());
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, sample());
    // Replaced whole, nothing left beside it.
    ASSERT_TRUE(saveConfig(sample()));
    // The second save replaces the first file, so one entry is expected; a temporary file left
    // behind would make it two.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root() + "/Configurations"))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(MachineStateTest, RecordedDescriptionMustMatchTheFileName) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    const std::string other = root() + "/Configurations/other.conf.dpapi";
    // Only the file name changes. The sealed content still records "velmarovpn", so loading it as
    // "other" must fail although the data itself is intact.
    ASSERT_TRUE(renameReplace(configPath(), other));
    auto r = loadConfig(other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "la configuration ne correspond pas au nom du tunnel");
}

TEST_F(MachineStateTest, TamperedOrForeignFilesDoNotOpen) {
    ASSERT_TRUE(prepareDataDir());
    ASSERT_TRUE(saveConfig(sample()));
    auto raw = *readFile(configPath());
    std::string flipped = raw;
    // Changing one bit near the end must make the whole file unreadable, not yield a slightly
    // different configuration.
    flipped[flipped.size() - 3] ^= 1;
    ASSERT_TRUE(writeFile(configPath(), flipped));
    EXPECT_EQ(loadConfig(configPath()).error().text,
              "protection des données : déchiffrement impossible");
    // The description is authenticated too.
    std::string renamed = raw;
    // Overwrites the ten characters of the recorded name with another of equal length, so the
    // layout holds. The file name is changed to match, which leaves authentication as the only
    // check that can refuse it.
    renamed.replace(5, 10, "velmarovpm");
    ASSERT_TRUE(writeFile(root() + "/Configurations/velmarovpm.conf.dpapi", renamed));
    EXPECT_FALSE(loadConfig(root() + "/Configurations/velmarovpm.conf.dpapi"));
    // Another machine's key.
    ASSERT_TRUE(writeFile(configPath(), raw));
    // The untouched sealed file was put back just before, so the replaced key is the only
    // difference.
    ASSERT_TRUE(writeFile(root() + "/machine.key", std::string(32, 'k'), 0600));
    EXPECT_FALSE(loadConfig(configPath()));
}

TEST_F(MachineStateTest, DeleteTellsAMissingFileApart) {
    ASSERT_TRUE(prepareDataDir());
    auto missing = deleteConfig("velmarovpn");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().notFound);
    ASSERT_TRUE(saveConfig(sample()));
    EXPECT_TRUE(deleteConfig("velmarovpn"));
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    // A name containing a path step must fail and not be joined to the directory.
    EXPECT_FALSE(deleteConfig("../machine"));
}

TEST_F(MachineStateTest, TunnelNameFromFileName) {
    // Either ending is removed, and an empty result means that the path names no valid tunnel.
    // "con" is refused because Windows reserves it as a device name, and the rule applies on Linux
    // too. A bare ending leaves no name at all.
    EXPECT_EQ(tunnelNameFromPath("/a/b/velmarovpn.conf.dpapi"), "velmarovpn");
    EXPECT_EQ(tunnelNameFromPath("/a/b/velmarovpn.conf"), "velmarovpn");
    EXPECT_EQ(tunnelNameFromPath("/a/b/velmarovpn.txt"), "");
    EXPECT_EQ(tunnelNameFromPath("/a/b/con.conf.dpapi"), "");
    EXPECT_EQ(tunnelNameFromPath("/a/b/.conf.dpapi"), "");
}

TEST_F(MachineStateTest, LinuxComparesPathsExactly) {
    std::string upper = configPath();
    upper.replace(upper.find("velmarovpn"), 10, "VELMAROVPN");
    // File names on Linux are case-sensitive, so the two spellings are different files and must
    // not be treated as one.
    EXPECT_FALSE(sameConfigPath(upper, configPath()));
}

} // namespace
} // namespace velmaro::test
