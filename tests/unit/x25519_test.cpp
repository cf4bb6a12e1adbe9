#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/keys.h"
#include "core/x25519.h"

namespace velmaro {
namespace {

X25519Bytes fromHex(const std::string& hex) {
    X25519Bytes out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string toHex(const X25519Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : b) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

X25519Bytes editionX25519(const X25519Bytes& k, const X25519Bytes& u) {
    auto r = x25519(k, u);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : X25519Bytes{};
}

struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
};

// The scalar-multiplication vectors of RFC 7748 section 5.2; the second u-coordinate has
// its top bit set, which must be ignored.
const Vector kVectors[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
};

TEST(X25519, RfcScalarMultiplicationVectors) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(toHex(x25519Portable(fromHex(v.scalar), fromHex(v.u))), v.out);
        EXPECT_EQ(toHex(editionX25519(fromHex(v.scalar), fromHex(v.u))), v.out);
    }
}

// k = u = 9, then repeatedly k, u = X25519(k, u), k.
X25519Bytes iterate(int times, bool portable) {
    X25519Bytes k = kX25519BasePoint, u = kX25519BasePoint;
    for (int i = 0; i < times; ++i) {
        X25519Bytes next = portable ? x25519Portable(k, u) : editionX25519(k, u);
        u = k;
        k = next;
    }
    return k;
}

TEST(X25519, RfcIteratedVectors) {
    for (bool portable : {true, false}) {
        EXPECT_EQ(toHex(iterate(1, portable)),
                  "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        EXPECT_EQ(toHex(iterate(1000, portable)),
                  "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
    }
}

TEST(X25519, RfcDiffieHellmanExample) {
    const auto alice = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const std::string alicePub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
    const std::string bobPub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

    EXPECT_EQ(toHex(x25519Portable(alice, kX25519BasePoint)), alicePub);
    EXPECT_EQ(toHex(x25519Portable(bob, kX25519BasePoint)), bobPub);
    EXPECT_EQ(toHex(x25519Portable(alice, fromHex(bobPub))), shared);
    EXPECT_EQ(toHex(x25519Portable(bob, fromHex(alicePub))), shared);

    auto a = x25519Base(alice), b = x25519Base(bob);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(toHex(*a), alicePub);
    EXPECT_EQ(toHex(*b), bobPub);
    EXPECT_EQ(toHex(editionX25519(alice, fromHex(bobPub))), shared);
    EXPECT_EQ(toHex(editionX25519(bob, fromHex(alicePub))), shared);
}

TEST(X25519, NonCanonicalCoordinateIsReduced) {
    // p + 9 = 2^255 - 10 is the base point written above p.
    X25519Bytes above = fromHex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const auto k = fromHex(kVectors[0].scalar);
    EXPECT_EQ(x25519Portable(k, above), x25519Portable(k, kX25519BasePoint));
}

TEST(X25519, LowOrderPointIsAnError) {
    const auto k = fromHex(kVectors[0].scalar);
    for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        EXPECT_EQ(x25519Portable(k, fromHex(u)), X25519Bytes{}) << u;
        EXPECT_FALSE(x25519(k, fromHex(u))) << u;
    }
}

TEST(GenKeypair, ClampedPrivateKeyAndMatchingPublicKey) {
    std::vector<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto kp = genKeypair();
        ASSERT_TRUE(kp) << kp.error().text;
        auto priv = base64Decode(kp->privateKey);
        auto pub = base64Decode(kp->publicKey);
        ASSERT_TRUE(priv && pub);
        ASSERT_EQ(priv->size(), 32u);
        ASSERT_EQ(pub->size(), 32u);
        EXPECT_EQ((*priv)[0] & 0x07, 0);
        EXPECT_EQ((*priv)[31] & 0x80, 0);
        EXPECT_EQ((*priv)[31] & 0x40, 0x40);

        X25519Bytes k{}, p{};
        std::copy(priv->begin(), priv->end(), k.begin());
        std::copy(pub->begin(), pub->end(), p.begin());
        EXPECT_EQ(x25519Portable(k, kX25519BasePoint), p);
        auto base = x25519Base(k);
        ASSERT_TRUE(base);
        EXPECT_EQ(*base, p);
        seen.push_back(kp->privateKey);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()); // fresh randomness each time
}

} // namespace
} // namespace velmaro
