// The portable X25519 against libsodium on many random inputs.
#include <gtest/gtest.h>

#include <random>

#include <sodium.h>

#include "core/x25519.h"

namespace velmaro {
namespace {

TEST(X25519Cross, PortableMatchesLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto randomKey = [&] {
        X25519Bytes b{};
        for (auto& byte : b)
            byte = static_cast<uint8_t>(rng());
        return b; // unclamped, top bit of u may be set: both sides must handle that
    };

    for (int i = 0; i < 10000; ++i) {
        const X25519Bytes scalar = randomKey();
        X25519Bytes want{};
        ASSERT_EQ(crypto_scalarmult_base(want.data(), scalar.data()), 0);
        ASSERT_EQ(x25519Portable(scalar, kX25519BasePoint), want) << "base point, round " << i;

        const X25519Bytes point = randomKey();
        if (crypto_scalarmult(want.data(), scalar.data(), point.data()) != 0)
            want = {}; // a low-order point: the portable code gives zero
        ASSERT_EQ(x25519Portable(scalar, point), want) << "random point, round " << i;
    }
}

} // namespace
} // namespace velmaro
