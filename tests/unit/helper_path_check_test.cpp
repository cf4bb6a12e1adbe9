// The tunnel service's one accepted configuration path.
#include <gtest/gtest.h>

#include "tunnel/config_path_check.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_messages.h"
#include "tunnel/tunnel_service.h"

namespace velmaro::test {
namespace {

TEST(PathCheckTest, LexicalCleaning) {
    struct {
        const char* in;
        char sep;
        const char* out;
    } cases[] = {
        {"/var/lib/x/Configurations/velmarovpn.conf.dpapi", '/',
         "/var/lib/x/Configurations/velmarovpn.conf.dpapi"},
        {"/var//lib/./x/Configurations/", '/', "/var/lib/x/Configurations"},
        {"/var/lib/y/../x/a", '/', "/var/lib/x/a"},
        {"/../a", '/', "/a"},
        {"a/../../b", '/', "../b"},
        {"", '/', "."},
        {"/", '/', "/"},
        {"C:\\ProgramData\\\\VELMARO VPN\\.\\Configurations\\", '\\',
         "C:\\ProgramData\\VELMARO VPN\\Configurations"},
        {"C:/ProgramData/VELMARO VPN/x/../y", '\\', "C:\\ProgramData\\VELMARO VPN\\y"},
    };
    for (auto& c : cases)
        EXPECT_EQ(cleanPath(c.in, c.sep), c.out) << c.in;
}

TEST(PathCheckTest, TunnelServiceRefusesEveryOtherFile) {
    const std::string good = configPath();
    const std::string dir = good.substr(0, good.find_last_of("/\\"));
    for (const std::string& other : std::vector<std::string>{
             dir + "/other.conf.dpapi", "/tmp/Configurations/velmarovpn.conf.dpapi", good + ".bak",
             std::string("velmarovpn.conf.dpapi"), std::string()}) {
        auto r = runTunnelService(other);
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error().text, kMsgConfigPathRefused) << other;
    }
}

TEST(PathCheckTest, EquivalentSpellingsAreTheSamePath) {
    const std::string good = configPath();
    EXPECT_TRUE(sameConfigPath(good, good));
    size_t cut = good.find_last_of("/\\");
    std::string dotted = good.substr(0, cut) + "/./" + good.substr(cut + 1);
    std::string doubled = good.substr(0, cut) + "//" + good.substr(cut + 1);
    EXPECT_TRUE(sameConfigPath(dotted, good));
    EXPECT_TRUE(sameConfigPath(doubled, good));
}

TEST(MachineDirTest, FixedNames) {
    EXPECT_EQ(tunnelServiceName(), "WireGuardTunnel$velmarovpn");
    const std::string p = configPath();
    EXPECT_EQ(p.substr(0, dataRoot().size()), dataRoot());
    EXPECT_TRUE(p.ends_with("Configurations/velmarovpn.conf.dpapi") ||
                p.ends_with("Configurations\\velmarovpn.conf.dpapi"))
        << p;
}

} // namespace
} // namespace velmaro::test

namespace velmaro {
namespace {

// Any user may create the data directory's name before the installation: only a folder of a
// trusted owner stays; Wine records no owners, so this decision is checked here.
TEST(DataDirDecision, OnlyATrustedFolderStays) {
    struct Case {
        DataDirFacts facts;
        bool moveAside;
    };
    const std::vector<Case> cases = {
        {{}, false}, // nothing there: made afresh
        {{.exists = true, .directory = true, .ownerTrusted = true}, false},
        {{.exists = true, .directory = true, .ownerTrusted = false}, true},
        {{.exists = true, .directory = false, .ownerTrusted = true}, true}, // a file
        {{.exists = true, .directory = true, .link = true, .ownerTrusted = true}, true},
        {{.exists = true, .directory = false, .link = true, .ownerTrusted = false}, true},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(dataDirMustMoveAside(cases[i].facts), cases[i].moveAside) << "case " << i;
}

} // namespace
} // namespace velmaro
