// The Linux edition computes X25519 with libsodium.
#include "core/x25519.h"

#include <sodium.h>

namespace velmaro {

namespace {

Status sodiumReady() {
    static const int state = sodium_init(); // 0 first time, 1 when already done, -1 failure
    if (state < 0)
        return fail("bibliothèque cryptographique indisponible");
    return {};
}

} // namespace

Result<X25519Bytes> x25519(const X25519Bytes& scalar, const X25519Bytes& point) {
    if (auto ready = sodiumReady(); !ready)
        return fail(ready.error());
    X25519Bytes out{};
    if (crypto_scalarmult(out.data(), scalar.data(), point.data()) != 0)
        return fail("calcul X25519 impossible");
    return out;
}

Result<X25519Bytes> x25519Base(const X25519Bytes& scalar) {
    if (auto ready = sodiumReady(); !ready)
        return fail(ready.error());
    X25519Bytes out{};
    if (crypto_scalarmult_base(out.data(), scalar.data()) != 0)
        return fail("calcul X25519 impossible");
    return out;
}

} // namespace velmaro
