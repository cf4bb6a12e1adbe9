// The wg-quick text parser and the tunnel-name check.
#include <gtest/gtest.h>

#include "core/tunnel_params.h"
#include "tunnel/wg_config.h"
#include "tunnel/wg_dump.h"

namespace velmaro::test {
namespace {

// Two different keys, both accepted by the parser, so a private key and a peer's public key that
// changed places would fail the comparisons. The preshared key of the first test reuses kKeyA.
constexpr char kKeyA[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr char kKeyB[] = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";

TEST(WgConfigTest, ParsesTheHelperRenderedText) {
    TunnelParams p{.PrivateKey = kKeyA,
                   .Address = "10.66.0.2/32, fd66::2/128",
                   .DNS = "10.66.0.1",
                   .ServerPub = kKeyB,
                   .PSK = kKeyA,
                   .Endpoint = "198.18.0.1:51820",
                   .Allowed = "0.0.0.0/0, ::/0",
                   .Keepalive = 0};
    // The text comes from the program's own renderer, so a change to what WgQuick() writes has to
    // stay readable for parseWgQuick. The tunnel name is not taken from the text but passed beside
    // it.
    auto c = parseWgQuick(p.WgQuick(), "velmarovpn");
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(c->name, "velmarovpn");
    EXPECT_EQ(c->privateKey, kKeyA);
    EXPECT_EQ(c->addresses, (std::vector<std::string>{"10.66.0.2/32", "fd66::2/128"}));
    EXPECT_EQ(c->dns, std::vector<std::string>{"10.66.0.1"});
    ASSERT_EQ(c->peers.size(), 1u);
    EXPECT_EQ(c->peers[0].publicKey, kKeyB);
    EXPECT_EQ(c->peers[0].presharedKey, kKeyA);
    EXPECT_EQ(c->peers[0].endpoint, "198.18.0.1:51820");
    EXPECT_EQ(c->peers[0].allowedIps, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
    EXPECT_EQ(c->peers[0].persistentKeepalive, 0);
    // Round trip: the parsed configuration is rendered and parsed again, then compared as a whole,
    // so a value from above that renderWgQuick dropped or altered would show here.
    auto again = parseWgQuick(renderWgQuick(*c), "velmarovpn");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *c);
}

TEST(WgConfigTest, CommentsCaseAndBlankLines) {
    // Section and key names match in any case, spaces around "=" are optional, and CRLF endings
    // are accepted. The trailing "# mine" has to be cut off before the key is checked, or the key
    // would be refused as invalid.
    std::string text = std::string("# generated\n\n[interface]\nprivatekey=") + kKeyA +
                       "  # mine\n\n[PEER]\r\nPublicKey = " + kKeyB +
                       "\r\nEndpoint = vpn.example.velmaro-vpn.fr:443\nPersistentKeepalive = off\n";
    auto c = parseWgQuick(text, "velmarovpn");
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_EQ(c->peers[0].endpoint, "vpn.example.velmaro-vpn.fr:443");
}

TEST(WgConfigTest, ErrorsNameTheLine) {
    const std::string iface = std::string("[Interface]\nPrivateKey = ") + kKeyA + "\n";
    struct {
        std::string text;
        std::string err;
    } cases[] = {
        {"", "configuration : clé privée absente"},
        {"PrivateKey = x\n", "configuration : ligne 1 : hors section"},
        {"[Interface]\nPrivateKey = short\n", "configuration : ligne 2 : clé privée invalide"},
        {iface + "Address = 10.66.0.2/33\n", "configuration : ligne 3 : adresse invalide"},
        {iface + "DNS = ten\n", "configuration : ligne 3 : DNS invalide"},
        {iface + "PostUp = rm -rf /\n", "configuration : ligne 3 : clé inconnue dans [Interface]"},
        {iface + "[Peer]\nPublicKey = " + kKeyB + "\nEndpoint = host\n",
         "configuration : ligne 5 : point d'accès invalide"},
        {iface + "[Peer]\nPublicKey = " + kKeyB + "\nEndpoint = host:0\n",
         "configuration : ligne 5 : point d'accès invalide"},
        {iface + "[Peer]\nPublicKey = " + kKeyB + "\nAllowedIPs = 10.0.0.0/8, nope\n",
         "configuration : ligne 5 : routes invalides"},
        {iface + "[Peer]\nPublicKey = " + kKeyB + "\nPersistentKeepalive = 70000\n",
         "configuration : ligne 5 : keepalive invalide"},
        {iface + "[Peer]\nEndpoint = 1.2.3.4:5\n", "configuration : clé publique du pair absente"},
        {iface + "garbage\n", "configuration : ligne 3 : ligne sans « = »"},
        {iface + "[Interface]\n", "configuration : ligne 3 : section [Interface] en double"},
    };
    for (auto& c : cases) {
        auto r = parseWgQuick(c.text, "velmarovpn");
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text, c.err) << c.text;
    }
}

TEST(WgConfigTest, TunnelNameCheck) {
    // The longest name here has 32 characters, the limit; "com10" and "console" merely begin like
    // reserved device names and stay allowed.
    for (const char* good :
         {"velmarovpn", "a", "A-b_c=d+e.f", "12345678901234567890123456789012", "com10", "console"})
        EXPECT_TRUE(validTunnelName(good)) << good;
    // 33 characters is one too many. Windows device names are refused in any case and also with an
    // extension, as in "nul.txt".
    for (const char* bad : {"", "123456789012345678901234567890123", "with space", "a/b", "a\\b",
                            "é", "con", "CON", "nul.txt", "Lpt1", "aux.conf"})
        EXPECT_FALSE(validTunnelName(bad)) << bad;
    EXPECT_FALSE(parseWgQuick("[Interface]\n", "a/b"));
}

TEST(WgDumpTest, FirstLineIsTheInterfaceThenPeers) {
    auto peers =
        parseWgDump("priv\tpub\t51820\toff\n"
                    "peerA\tpsk\t198.18.0.1:51820\t10.66.0.0/24\t1797000000\t460\t532\t25\n"
                    "peerB\t(none)\t(none)\t(none)\t0\t0\t0\toff\n");
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->size(), 2u);
    EXPECT_EQ((*peers)[0].rx, 460u);
    EXPECT_EQ((*peers)[0].tx, 532u);
    EXPECT_EQ((*peers)[0].lastHandshake, 1797000000);
    EXPECT_EQ((*peers)[1].lastHandshake, 0);
    // An interface without peers gives an empty list, which is a success; empty text or a peer
    // line with too few fields is an error.
    EXPECT_TRUE(parseWgDump("priv\tpub\t51820\toff\n")->empty());
    EXPECT_FALSE(parseWgDump(""));
    EXPECT_FALSE(parseWgDump("i\n peer\tbroken\n"));
}

} // namespace
} // namespace velmaro::test
