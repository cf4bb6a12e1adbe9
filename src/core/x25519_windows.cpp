// The Windows edition computes X25519 with the portable implementation: the cross build has
// no crypto library, and BCrypt's curve25519 is missing under Wine, where its tests run.
#include "core/x25519.h"

namespace velmaro {

namespace {

bool allZero(const X25519Bytes& b) {
    uint8_t acc = 0;
    for (uint8_t byte : b)
        acc |= byte;
    return acc == 0;
}

} // namespace

Result<X25519Bytes> x25519(const X25519Bytes& scalar, const X25519Bytes& point) {
    X25519Bytes out = x25519Portable(scalar, point);
    // A low-order point gives zero whatever the scalar: no shared secret comes out of it.
    if (allZero(out))
        return fail("calcul X25519 impossible");
    return out;
}

Result<X25519Bytes> x25519Base(const X25519Bytes& scalar) {
    return x25519(scalar, kX25519BasePoint);
}

} // namespace velmaro
