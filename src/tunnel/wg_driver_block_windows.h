// The configuration block of the wireguard-nt driver: one interface head, then each peer
// followed by its allowed prefixes, every record 8-byte aligned.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/error.h"
#include "tunnel/tunnel_backend.h"
#include "tunnel/wg_config.h"
#include "tunnel/wireguard_nt_windows.h"

namespace velmaro {

// Bytes that hold keys: wiped when released.
class SecretBlock {
public:
    SecretBlock() = default;
    explicit SecretBlock(size_t n) : bytes_(n) {}
    SecretBlock(SecretBlock&&) = default;
    SecretBlock& operator=(SecretBlock&&) = default;
    SecretBlock(const SecretBlock&) = delete;
    SecretBlock& operator=(const SecretBlock&) = delete;
    ~SecretBlock() { wipe(); }

    std::byte* data() { return bytes_.data(); }
    [[nodiscard]] const std::byte* data() const { return bytes_.data(); }
    [[nodiscard]] size_t size() const { return bytes_.size(); }
    void resize(size_t n) {
        wipe();
        bytes_.assign(n, std::byte{0});
    }

private:
    void wipe() {
        if (!bytes_.empty())
            ::SecureZeroMemory(bytes_.data(), bytes_.size());
    }
    std::vector<std::byte> bytes_;
};

// The block for a configuration: the interface's private key (and listen port), every peer
// replacing any earlier one, with its public key, preshared key, keepalive, allowed prefixes
// and the endpoint given here already resolved (one per peer; AF_UNSPEC for none).
Result<SecretBlock> driverBlockFor(const WgConfig& c, const std::vector<SOCKADDR_INET>& endpoints);

// The peers of a block read from the driver, with their counters; the handshake time as Unix
// seconds. Fails on a block that is cut short.
Result<std::vector<PeerCounters>> peersOfDriverBlock(std::span<const std::byte> block);

} // namespace velmaro
