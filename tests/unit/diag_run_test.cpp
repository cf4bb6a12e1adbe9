// The whole connection test against loopback stand-ins: the five lines, their names and
// details, whether each check passes or fails.
#include <gtest/gtest.h>

#include "diag/diag_targets.h"
#include "diag_loopback.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using test::DnsResponder;
using test::kLocalHost;
using test::kUnresolvableHost;
using test::loopbackTargets;

const char* const kNoDnsReply =
    "Pas de réponse. Le tunnel ne transporte pas le trafic jusqu'au serveur.";
const char* const kNoInternet =
    "Connexion impossible. Le trafic ne ressort pas du serveur ou n'y arrive pas.";
const char* const kNoResolution = "Échec de la résolution de noms.";
const char* const kNoSecureAccess = "Échec de la connexion sécurisée.";

bool isTime(const std::string& detail) {
    return detail.ends_with("ms") || detail.ends_with("s");
}

TEST(DiagRun, EveryCheckPasses) {
    DnsResponder dns(DnsResponder::Reply::Answer);
    test::TcpListener internet;
    test::ScriptedHttpServer portal("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    DiagTargets t = loopbackTargets();
    t.dnsPort = dns.port();
    t.tcpPort = internet.port();
    t.accountHost = kLocalHost;
    t.httpsUrl = portal.url("http");

    const auto lines = runDiagWith(t, "127.0.0.1");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].Name, "Autre tunnel actif");
    EXPECT_EQ(lines[0].Detail, "Aucun conflit détecté");
    EXPECT_EQ(lines[1].Name, "DNS du VPN (127.0.0.1)");
    EXPECT_EQ(lines[2].Name, "Accès Internet par adresse IP");
    EXPECT_EQ(lines[3].Name, "Résolution de localhost");
    EXPECT_EQ(lines[4].Name, "Accès à l'espace client (HTTPS)");
    for (const auto& line : lines)
        EXPECT_TRUE(line.OK) << line.Name << ": " << line.Detail;
    for (const size_t timed : {1, 2, 4})
        EXPECT_TRUE(isTime(lines[timed].Detail)) << lines[timed].Detail;
    EXPECT_NE(lines[3].Detail.find("127.0.0.1"), std::string::npos) << lines[3].Detail;
}

TEST(DiagRun, EveryCheckFailsAndThereAreStillFiveLines) {
    DnsResponder silentDns(DnsResponder::Reply::Silence);
    DiagTargets t = loopbackTargets();
    t.listOtherTunnels = [] { return std::vector<std::string>{"office", "home"}; };
    t.dnsPort = silentDns.port();
    t.tcpPort = test::closedPort();
    t.accountHost = kUnresolvableHost;
    t.httpsUrl = "https://127.0.0.1:" + std::to_string(test::closedPort()) + "/";

    const auto lines = runDiagWith(t, "127.0.0.1");
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines)
        EXPECT_FALSE(line.OK) << line.Name;
    EXPECT_EQ(lines[0].Detail, "Un autre tunnel WireGuard est actif (office, home). Désactivez-le "
                               "avant d'utiliser VELMARO VPN.");
    EXPECT_EQ(lines[1].Detail, kNoDnsReply);
    EXPECT_EQ(lines[2].Detail, kNoInternet);
    EXPECT_EQ(lines[3].Name, "Résolution de " + kUnresolvableHost);
    EXPECT_EQ(lines[3].Detail, kNoResolution);
    EXPECT_EQ(lines[4].Detail, kNoSecureAccess);
}

TEST(DiagRun, TheDnsLineNamesTheServerAsGiven) {
    DnsResponder dns(DnsResponder::Reply::Answer, "::1");
    if (dns.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    DiagTargets t = loopbackTargets();
    t.dnsPort = dns.port();
    const auto lines = runDiagWith(t, "::1");
    EXPECT_EQ(lines[1].Name, "DNS du VPN (::1)");
    EXPECT_TRUE(lines[1].OK) << lines[1].Detail;
}

} // namespace
} // namespace velmaro
