// The tunnel service as the helper creates it through the service control manager, and the
// tunnel service process started outside the manager.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include "core/wide_windows.h"
#include "helper/service_control.h"
#include "helper/service_settings_windows.h"
#include "helper_test_windows.h"
#include "sys/self_exe.h"
#include "tunnel/config_path_check.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_messages.h"
#include "tunnel/tunnel_runner.h"
#include "tunnel/tunnel_service.h"

namespace velmaro::test {
namespace {

std::vector<std::wstring> argvOf(const std::wstring& line) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::wstring> out(argv, argv + argc);
    ::LocalFree(argv);
    return out;
}

TEST(ServiceCommandLine, QuotesOnlyWhatNeedsIt) {
    struct {
        std::wstring in, out;
    } cases[] = {
        {L"--tunnelservice", L"--tunnelservice"},
        {L"C:\\ProgramData\\x.conf", L"C:\\ProgramData\\x.conf"},
        {L"C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe",
         L"\"C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe\""},
        {L"", L"\"\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir with space\\", L"\"C:\\dir with space\\\\\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoteArgument(c.in), c.out) << narrow(c.in);
}

TEST(ServiceCommandLine, ReadsBackAsTheSameArguments) {
    const std::vector<std::string> args = {
        "--tunnelservice",
        "C:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi",
        "",
        "quote\"inside",
        "trailing\\",
        "two\\\\",
        "back\\\\\"slash",
        "é à"};
    const std::string exe = "C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe";
    auto argv = argvOf(commandLineOf(exe, args));
    ASSERT_EQ(argv.size(), args.size() + 1);
    EXPECT_EQ(narrow(argv[0]), exe);
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(narrow(argv[i + 1]), args[i]) << i;
}

ServiceSpec tunnelSpec(bool persist) {
    return ServiceSpec{
        .name = "WireGuardTunnel$velmarovpn",
        .displayName = "VELMARO VPN (tunnel)",
        .exePath = "C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe",
        .args = {"--tunnelservice",
                 "C:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi"},
        .autoStart = persist,
        .dependencies = {"Nsi", "TcpIp"}};
}

TEST(ServiceSettingsWindows, TunnelServiceSettings) {
    for (bool persist : {true, false}) {
        ServiceSettings s = serviceSettingsFor(tunnelSpec(persist));
        EXPECT_EQ(s.name, L"WireGuardTunnel$velmarovpn");
        EXPECT_EQ(s.displayName, L"VELMARO VPN (tunnel)");
        EXPECT_EQ(s.type, 0x10u);
        EXPECT_EQ(s.startType, persist ? 2u : 3u);
        EXPECT_EQ(s.errorControl, 1u);
        EXPECT_EQ(s.commandLine,
                  L"\"C:\\Program Files\\VELMARO VPN\\velmaro-vpn.exe\" --tunnelservice "
                  L"\"C:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi\"");
        EXPECT_EQ(s.dependencies, (std::vector<std::wstring>{L"Nsi", L"TcpIp"}));
        EXPECT_EQ(multiString(s.dependencies), std::wstring(L"Nsi\0TcpIp\0\0", 11));
        EXPECT_EQ(s.account, L"");
        EXPECT_EQ(s.sidType, 1u);
        EXPECT_EQ(s.delayedAutoStart, false);
        EXPECT_FALSE(s.description);
    }
}

// A service of the test's own in the real manager, deleted at the end whatever happens.
class ScmTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (auto m = scm->connect())
            if (auto svc = (*m)->open(name))
                (void)(*svc)->remove();
    }
    std::shared_ptr<ServiceControl> scm = systemServiceControl();
    std::string name = "VelmaroTest" + narrow(uniqueSuffix());
};

TEST_F(ScmTest, TheStartTypeChangesInPlace) {
    auto self = selfExePath();
    ASSERT_TRUE(self);
    ServiceSpec spec = tunnelSpec(false);
    spec.name = name;
    spec.displayName = name;
    spec.exePath = *self;
    auto m = scm->connect();
    ASSERT_TRUE(m) << m.error().text;
    auto svc = (*m)->create(spec);
    ASSERT_TRUE(svc) << svc.error().text;
    for (bool autoStart : {true, false}) {
        ASSERT_TRUE((*svc)->setAutoStart(autoStart));
        auto back = queryServiceSettings(name);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(back->startType, autoStart ? 2u : 3u);
        EXPECT_EQ(back->commandLine, serviceSettingsFor(spec).commandLine)
            << "nothing else changes";
    }
}

TEST_F(ScmTest, CreatedWithTheSettingsAndDeleted) {
    auto self = selfExePath();
    ASSERT_TRUE(self);
    ServiceSpec spec = tunnelSpec(true);
    spec.name = name;
    spec.displayName = name; // display names are unique too: a leftover must not clash
    spec.exePath = *self;

    auto m = scm->connect();
    ASSERT_TRUE(m) << m.error().text;
    auto absent = (*m)->open(name);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().notFound);

    auto svc = (*m)->create(spec);
    ASSERT_TRUE(svc) << svc.error().text;
    EXPECT_FALSE((*m)->create(spec)) << "a second service of the same name";

    auto back = queryServiceSettings(name);
    ASSERT_TRUE(back) << back.error().text;
    ServiceSettings want = serviceSettingsFor(spec);
    EXPECT_EQ(back->displayName, want.displayName);
    EXPECT_EQ(back->type, want.type);
    EXPECT_EQ(back->startType, 2u);
    EXPECT_EQ(back->errorControl, want.errorControl);
    EXPECT_EQ(back->commandLine, want.commandLine);
    EXPECT_EQ(back->dependencies, want.dependencies);
    EXPECT_EQ(back->account, L"") << "LocalSystem";
    EXPECT_FALSE(back->description);
    // Wine's manager has no service SIDs and no delayed start; Windows reports both.
    if (back->sidType) {
        EXPECT_EQ(*back->sidType, 1u);
    }
    if (back->delayedAutoStart) {
        EXPECT_FALSE(*back->delayedAutoStart);
    }
    if (!runningOnWine()) {
        EXPECT_TRUE(back->sidType);
        EXPECT_TRUE(back->delayedAutoStart);
    }

    auto st = (*svc)->query();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->state, ServiceState::Stopped);
    ASSERT_TRUE((*svc)->remove());
    svc->reset();
    auto gone = queryServiceSettings(name);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().notFound);
}

TEST_F(ScmTest, OnDemandWithoutPersist) {
    auto self = selfExePath();
    ASSERT_TRUE(self);
    ServiceSpec spec = tunnelSpec(false);
    spec.name = name;
    spec.displayName = name; // display names are unique too: a leftover must not clash
    spec.exePath = *self;
    auto m = scm->connect();
    ASSERT_TRUE(m);
    ASSERT_TRUE((*m)->create(spec));
    auto back = queryServiceSettings(name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->startType, 3u);
}

TEST(TunnelServiceWindows, OutsideTheManagerItFailsAtOnce) {
    auto start = std::chrono::steady_clock::now();
    auto r = runTunnelRunner(configPath());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().sysCode, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    auto badName = runTunnelRunner("C:\\x\\Configurations\\velmarovpn.txt");
    ASSERT_FALSE(badName);
    EXPECT_EQ(badName.error().text, "nom de tunnel invalide");
}

TEST(TunnelServiceWindows, PathCheckIgnoresLetterCaseAndSpelling) {
    ScopedEnvW env(L"ProgramData", L"C:\\ProgramData");
    const std::string good = "C:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi";
    ASSERT_EQ(configPath(), good);
    struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {good, true},
        {"c:\\programdata\\velmaro vpn\\configurations\\VELMAROVPN.CONF.DPAPI", true},
        {"C:/ProgramData/VELMARO VPN/Configurations/velmarovpn.conf.dpapi", true},
        {"C:\\ProgramData\\\\VELMARO VPN\\.\\Configurations\\velmarovpn.conf.dpapi", true},
        {"C:\\ProgramData\\VELMARO VPN\\x\\..\\Configurations\\velmarovpn.conf.dpapi", true},
        {"C:\\ProgramData\\VELMARO VPN\\Configurations\\other.conf.dpapi", false},
        {"C:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf", false},
        {"D:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi", false},
        {"C:\\Users\\Public\\Configurations\\velmarovpn.conf.dpapi", false},
        {"C:\\ProgramData\\VELMARO VPN\\Configurations\\velmarovpn.conf.dpapi\\..\\x", false},
        {"Configurations\\velmarovpn.conf.dpapi", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameConfigPath(c.path, good), c.accepted) << c.path;
        // Accepted paths go on to the runner, which here cannot run as a service.
        auto r = runTunnelService(c.path);
        ASSERT_FALSE(r);
        if (c.accepted)
            EXPECT_NE(r.error().text, kMsgConfigPathRefused) << c.path;
        else
            EXPECT_EQ(r.error().text, kMsgConfigPathRefused) << c.path;
    }
}

} // namespace
} // namespace velmaro::test
