#include "tunnel/wg_driver_block_windows.h"

#include <cstring>

#include "core/base64.h"
#include "core/ip_prefix.h"

namespace velmaro {

namespace {
Status decodeKey(const std::string& b64, BYTE (&out)[wg::kKeyLength]) {
    auto bytes = base64Decode(b64);
    if (!bytes || bytes->size() != wg::kKeyLength) {
        if (bytes)
            ::SecureZeroMemory(bytes->data(), bytes->size());
        return fail(std::string("clé invalide"));
    }
    std::memcpy(out, bytes->data(), wg::kKeyLength);
    ::SecureZeroMemory(bytes->data(), bytes->size());
    return {};
}

Result<wg::AllowedIp> allowedIpOf(const std::string& text) {
    auto p = parseIpPrefix(text);
    if (!p)
        return fail(std::string("routes invalides"));
    wg::AllowedIp a{};
    a.AddressFamily = p->addr.v6 ? AF_INET6 : AF_INET;
    a.Cidr = static_cast<BYTE>(p->length);
    if (p->addr.v6)
        std::memcpy(&a.Address.V6, p->addr.bytes.data(), 16);
    else
        std::memcpy(&a.Address.V4, p->addr.bytes.data(), 4);
    return a;
}

template <class T> void put(SecretBlock& b, size_t& at, const T& v) {
    std::memcpy(b.data() + at, &v, sizeof v);
    at += sizeof v;
}
} // namespace

Result<SecretBlock> driverBlockFor(const WgConfig& c, const std::vector<SOCKADDR_INET>& endpoints) {
    size_t size = sizeof(wg::Interface);
    for (const auto& p : c.peers)
        size += sizeof(wg::Peer) + p.allowedIps.size() * sizeof(wg::AllowedIp);
    SecretBlock block(size);
    size_t at = 0;

    wg::Interface head{};
    head.Flags = wg::InterfaceHasPrivateKey | wg::InterfaceReplacePeers;
    if (auto r = decodeKey(c.privateKey, head.PrivateKey); !r)
        return fail(r.error());
    if (c.listenPort) {
        head.Flags |= wg::InterfaceHasListenPort;
        head.ListenPort = *c.listenPort;
    }
    head.PeersCount = static_cast<DWORD>(c.peers.size());
    put(block, at, head);
    ::SecureZeroMemory(&head, sizeof head);

    for (size_t i = 0; i < c.peers.size(); ++i) {
        const WgPeer& p = c.peers[i];
        wg::Peer peer{};
        peer.Flags =
            wg::PeerHasPublicKey | wg::PeerReplaceAllowedIps | wg::PeerHasPersistentKeepalive;
        if (auto r = decodeKey(p.publicKey, peer.PublicKey); !r)
            return fail(r.error());
        if (!p.presharedKey.empty()) {
            peer.Flags |= wg::PeerHasPresharedKey;
            if (auto r = decodeKey(p.presharedKey, peer.PresharedKey); !r)
                return fail(r.error());
        }
        peer.PersistentKeepalive = p.persistentKeepalive;
        if (i < endpoints.size() && endpoints[i].si_family != AF_UNSPEC) {
            peer.Flags |= wg::PeerHasEndpoint;
            peer.Endpoint = endpoints[i];
        }
        peer.AllowedIPsCount = static_cast<DWORD>(p.allowedIps.size());
        put(block, at, peer);
        ::SecureZeroMemory(&peer, sizeof peer);
        for (const auto& a : p.allowedIps) {
            auto ip = allowedIpOf(a);
            if (!ip)
                return fail(ip.error());
            put(block, at, *ip);
        }
    }
    return block;
}

Result<std::vector<PeerCounters>> peersOfDriverBlock(std::span<const std::byte> block) {
    auto cut = [] { return fail(std::string("configuration de l'adaptateur tronquée")); };
    if (block.size() < sizeof(wg::Interface))
        return cut();
    wg::Interface head;
    std::memcpy(&head, block.data(), sizeof head);
    ::SecureZeroMemory(head.PrivateKey, sizeof head.PrivateKey);
    size_t at = sizeof head;
    std::vector<PeerCounters> out;
    for (DWORD i = 0; i < head.PeersCount; ++i) {
        if (block.size() - at < sizeof(wg::Peer))
            return cut();
        wg::Peer peer;
        std::memcpy(&peer, block.data() + at, sizeof peer);
        at += sizeof peer;
        if ((block.size() - at) / sizeof(wg::AllowedIp) < peer.AllowedIPsCount)
            return cut();
        at += peer.AllowedIPsCount * sizeof(wg::AllowedIp);
        out.push_back({peer.RxBytes, peer.TxBytes, unixFromFileTime(peer.LastHandshake)});
        ::SecureZeroMemory(peer.PresharedKey, sizeof peer.PresharedKey);
    }
    return out;
}

} // namespace velmaro
