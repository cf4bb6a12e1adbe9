#include "core/keys.h"

#include "core/base64.h"
#include "core/random.h"
#include "core/x25519.h"

namespace velmaro {

namespace {

// Overwrites the secret before the memory is released.
void wipe(X25519Bytes& b) {
    volatile uint8_t* p = b.data();
    for (size_t i = 0; i < b.size(); ++i)
        p[i] = 0;
}

} // namespace

Result<Keypair> genKeypair() {
    X25519Bytes secret{};
    if (auto r = randomBytes(secret.data(), secret.size()); !r)
        return fail(r.error());
    secret[0] &= 0xf8;
    secret[31] &= 0x7f;
    secret[31] |= 0x40;

    auto pub = x25519Base(secret);
    if (!pub) {
        wipe(secret);
        return fail(pub.error());
    }
    Keypair kp{base64Encode(secret), base64Encode(*pub)};
    wipe(secret);
    return kp;
}

} // namespace velmaro
