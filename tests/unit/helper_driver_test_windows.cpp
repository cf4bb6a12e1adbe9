// What the Windows tunnel gives the driver library and reads back from it: the configuration
// block, the peer counters through the stand-in wireguard.dll beside this test, the endpoint,
// and the IP Helper functions the runner needs.
#include <gtest/gtest.h>

#include <cstring>

#include "core/files.h"
#include "core/wide_windows.h"
#include "helper_test_windows.h"
#include "test_util.h"
#include "tunnel/adapter_stats.h"
#include "tunnel/endpoint_windows.h"
#include "tunnel/ip_helper_windows.h"
#include "tunnel/wg_driver_block_windows.h"
#include "tunnel/wireguard_nt_windows.h"

namespace velmaro::test {
namespace {

constexpr char kKeyA[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; // 32 zero bytes
constexpr char kKeyB[] = "YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI="; // 32 times 'b'
constexpr char kKeyC[] = "Y2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2M="; // 32 times 'c'
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

WgConfig sample() {
    WgConfig c;
    c.name = "velmarovpn";
    c.privateKey = kKeyB;
    c.addresses = {"10.66.0.2/32"};
    c.dns = {"10.66.0.1"};
    c.peers.push_back(WgPeer{.publicKey = kKeyC,
                             .presharedKey = kKeyA,
                             .endpoint = "127.0.0.1:51820",
                             .allowedIps = {"0.0.0.0/0", "fd00::/8", "10.77.1.9/16"},
                             .persistentKeepalive = 25});
    return c;
}

SOCKADDR_INET loopback(uint16_t port) {
    SOCKADDR_INET a{};
    a.Ipv4.sin_family = AF_INET;
    a.Ipv4.sin_port = htons(port);
    a.Ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

template <class T> T at(const SecretBlock& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

TEST(DriverBlock, LayoutOfInterfacePeerAndPrefixes) {
    auto block = driverBlockFor(sample(), {loopback(51820)});
    ASSERT_TRUE(block) << block.error().text;
    ASSERT_EQ(block->size(), sizeof(wg::Interface) + sizeof(wg::Peer) + 3 * sizeof(wg::AllowedIp));

    auto head = at<wg::Interface>(*block, 0);
    EXPECT_EQ(head.Flags, DWORD(wg::InterfaceHasPrivateKey | wg::InterfaceReplacePeers));
    EXPECT_EQ(head.PeersCount, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head.PrivateKey), 32), std::string(32, 'b'));

    auto peer = at<wg::Peer>(*block, sizeof head);
    EXPECT_EQ(peer.Flags, DWORD(wg::PeerHasPublicKey | wg::PeerHasPresharedKey |
                                wg::PeerHasPersistentKeepalive | wg::PeerHasEndpoint |
                                wg::PeerReplaceAllowedIps));
    EXPECT_EQ(peer.Reserved, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(peer.PublicKey), 32), std::string(32, 'c'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(peer.PresharedKey), 32), std::string(32, '\0'));
    EXPECT_EQ(peer.PersistentKeepalive, 25);
    EXPECT_EQ(peer.Endpoint.si_family, AF_INET);
    EXPECT_EQ(ntohs(peer.Endpoint.Ipv4.sin_port), 51820);
    EXPECT_EQ(peer.AllowedIPsCount, 3u);

    const size_t first = sizeof head + sizeof peer;
    auto a0 = at<wg::AllowedIp>(*block, first);
    auto a1 = at<wg::AllowedIp>(*block, first + sizeof(wg::AllowedIp));
    auto a2 = at<wg::AllowedIp>(*block, first + 2 * sizeof(wg::AllowedIp));
    EXPECT_EQ(a0.AddressFamily, AF_INET);
    EXPECT_EQ(a0.Cidr, 0);
    EXPECT_EQ(a1.AddressFamily, AF_INET6);
    EXPECT_EQ(a1.Cidr, 8);
    EXPECT_EQ(a1.Address.V6.s6_addr[0], 0xfd);
    EXPECT_EQ(a2.Cidr, 16);
    EXPECT_EQ(ntohl(a2.Address.V4.s_addr), 0x0a4d0109u) << "the address as written";
}

TEST(DriverBlock, OptionalPartsAndBadInput) {
    WgConfig c = sample();
    c.peers[0].presharedKey.clear();
    c.listenPort = 51821;
    SOCKADDR_INET none{};
    none.si_family = AF_UNSPEC;
    auto block = driverBlockFor(c, {none});
    ASSERT_TRUE(block);
    auto head = at<wg::Interface>(*block, 0);
    EXPECT_TRUE(head.Flags & wg::InterfaceHasListenPort);
    EXPECT_EQ(head.ListenPort, 51821);
    auto peer = at<wg::Peer>(*block, sizeof head);
    EXPECT_FALSE(peer.Flags & wg::PeerHasPresharedKey);
    EXPECT_FALSE(peer.Flags & wg::PeerHasEndpoint);

    WgConfig badKey = sample();
    badKey.privateKey = "short";
    EXPECT_FALSE(driverBlockFor(badKey, {loopback(1)}));
    WgConfig badPrefix = sample();
    badPrefix.peers[0].allowedIps = {"10.0.0.0/33"};
    EXPECT_FALSE(driverBlockFor(badPrefix, {loopback(1)}));
}

// A block as the driver returns it, with counters.
SecretBlock blockWithCounters(uint64_t rx, uint64_t tx, uint64_t handshake) {
    auto block = driverBlockFor(sample(), {loopback(51820)});
    auto peer = at<wg::Peer>(*block, sizeof(wg::Interface));
    peer.RxBytes = rx;
    peer.TxBytes = tx;
    peer.LastHandshake = handshake;
    std::memcpy(block->data() + sizeof(wg::Interface), &peer, sizeof peer);
    return std::move(*block);
}

TEST(DriverBlock, PeerCountersAndHandshakeTime) {
    struct {
        uint64_t fileTime;
        int64_t unix;
    } cases[] = {
        {0, 0},                                                            // never
        {kUnixEpochFileTime, 0},                                           // not after 1970
        {kUnixEpochFileTime - 1, 0},                                       // before 1970
        {kUnixEpochFileTime + 17970000000000000ull + 9999999, 1797000000}, // rounded down
    };
    for (const auto& c : cases) {
        SecretBlock b = blockWithCounters(1234, 5678, c.fileTime);
        auto peers = peersOfDriverBlock({b.data(), b.size()});
        ASSERT_TRUE(peers);
        ASSERT_EQ(peers->size(), 1u);
        EXPECT_EQ((*peers)[0].rx, 1234u);
        EXPECT_EQ((*peers)[0].tx, 5678u);
        EXPECT_EQ((*peers)[0].lastHandshake, c.unix) << c.fileTime;
    }
}

TEST(DriverBlock, CutShortBlocksAreRefused) {
    SecretBlock b = blockWithCounters(1, 2, 0);
    for (size_t n = 0; n < b.size(); n += 8)
        EXPECT_FALSE(peersOfDriverBlock({b.data(), n})) << n;
    EXPECT_TRUE(peersOfDriverBlock({b.data(), b.size()}));
}

// The stand-in library beside the test executable, with its record in a file of the test's.
class StandInDriver : public ::testing::Test {
protected:
    StandInDriver() : record(L"VELMARO_WGSTUB_RECORD", widen(tmp.file("record.txt"))) {}
    void SetUp() override {
        auto a = wg::api();
        ASSERT_TRUE(a) << a.error().text;
        api = *a;
    }
    std::string recorded() { return readFile(tmp.file("record.txt")).value_or(""); }

    TempDir tmp;
    ScopedEnvW record;
    const wg::Api* api = nullptr;
};

TEST_F(StandInDriver, StatisticsComeFromTheAdapterConfiguration) {
    auto missing = adapterPeers("velmarovpn");
    EXPECT_FALSE(missing) << "no adapter yet";

    wg::AdapterHandle a = api->CreateAdapter(L"velmarovpn", L"WireGuard", nullptr);
    ASSERT_NE(a, nullptr);
    SecretBlock b = blockWithCounters(1000, 2000, kUnixEpochFileTime + 1700000000ull * 10000000ull);
    ASSERT_TRUE(api->SetConfiguration(a, reinterpret_cast<const wg::Interface*>(b.data()),
                                      static_cast<DWORD>(b.size())));
    auto peers = adapterPeers("velmarovpn");
    ASSERT_TRUE(peers) << peers.error().text;
    ASSERT_EQ(peers->size(), 1u);
    EXPECT_EQ((*peers)[0].rx, 1000u);
    EXPECT_EQ((*peers)[0].tx, 2000u);
    EXPECT_EQ((*peers)[0].lastHandshake, 1700000000);
    api->CloseAdapter(a);
    EXPECT_FALSE(adapterPeers("velmarovpn"));

    const std::string rec = recorded();
    EXPECT_NE(rec.find("create name=velmarovpn type=WireGuard"), std::string::npos) << rec;
    EXPECT_NE(rec.find("allowed=0.0.0.0/0,fd00::/8,10.77.1.9/16"), std::string::npos) << rec;
    EXPECT_EQ(rec.find(kKeyB), std::string::npos) << "the private key never in the record";
}

TEST(EndpointWindows, ResolvesLiteralsAndLocalNames) {
    struct {
        std::string in;
        int family;
        std::string text;
    } cases[] = {
        {"127.0.0.1:51820", AF_INET, "127.0.0.1:51820"},
        {"[::1]:443", AF_INET6, "[::1]:443"},
        {"localhost:51820", AF_INET, "127.0.0.1:51820"},
    };
    for (const auto& c : cases) {
        auto r = resolveEndpoint(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().text;
        EXPECT_EQ(r->si_family, c.family) << c.in;
        EXPECT_EQ(endpointText(*r), c.text) << c.in;
    }
    for (const std::string bad :
         {"127.0.0.1", "127.0.0.1:", "127.0.0.1:port", ":51820", "127.0.0.1:0", "127.0.0.1:65536"})
        EXPECT_FALSE(resolveEndpoint(bad)) << bad;
}

TEST(IpHelperWindows, AllFunctionsOrANamedFailure) {
    auto api = loadIpHelper();
    if (runningOnWine()) {
        // Wine exports none of them; the runner must learn it without calling anything.
        ASSERT_FALSE(api);
        EXPECT_EQ(api.error().text.rfind("fonctions IP Helper absentes du système : ", 0), 0u);
        EXPECT_NE(api.error().text.find("CreateUnicastIpAddressEntry"), std::string::npos);
        EXPECT_NE(api.error().text.find("SetInterfaceDnsSettings"), std::string::npos);
        return;
    }
    ASSERT_TRUE(api) << api.error().text;
    EXPECT_TRUE(api->missing.empty());
    EXPECT_NE(api->CreateUnicastIpAddressEntry, nullptr);
    EXPECT_NE(api->SetInterfaceDnsSettings, nullptr);
}

} // namespace
} // namespace velmaro::test
