// X25519 written from RFC 7748: the Montgomery ladder of section 5 over GF(2^255 - 19).
//
// Field elements are five limbs of 51 bits (value = sum v[i] * 2^(51 i)); products use
// 128-bit intermediates. Everything that touches the scalar runs in constant time: the
// ladder does the same work for every bit, the swap is a mask, not a branch, and the
// inversion is a fixed exponentiation.
#include "core/x25519.h"

namespace velmaro {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct Fe {
    uint64_t v[5];
};

uint64_t load64(const uint8_t* p) {
    uint64_t r = 0;
    for (int i = 7; i >= 0; --i)
        r = r << 8 | p[i];
    return r;
}

void store64(uint8_t* p, uint64_t x) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(x >> (8 * i));
}

// Decodes a u-coordinate; the top bit is masked off (RFC 7748 section 5), and values from p
// to 2^255 - 1 are taken as they are: the arithmetic reduces them.
Fe feFromBytes(const X25519Bytes& b) {
    return {{load64(&b[0]) & kMask51, (load64(&b[6]) >> 3) & kMask51,
             (load64(&b[12]) >> 6) & kMask51, (load64(&b[19]) >> 1) & kMask51,
             (load64(&b[24]) >> 12) & kMask51}};
}

// Brings every limb back to about 51 bits; the carry out of the top limb re-enters the
// bottom one times 19, since 2^255 = 19 (mod p).
void feCarry(Fe& f) {
    for (int i = 0; i < 4; ++i) {
        f.v[i + 1] += f.v[i] >> 51;
        f.v[i] &= kMask51;
    }
    f.v[0] += 19 * (f.v[4] >> 51);
    f.v[4] &= kMask51;
}

Fe feAdd(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i)
        r.v[i] = a.v[i] + b.v[i];
    feCarry(r);
    return r;
}

// a - b computed as a + 4p - b, so no limb goes negative for carried inputs.
Fe feSub(const Fe& a, const Fe& b) {
    constexpr uint64_t kFourP0 = 4 * ((uint64_t{1} << 51) - 19);
    constexpr uint64_t kFourPi = 4 * ((uint64_t{1} << 51) - 1);
    Fe r;
    r.v[0] = a.v[0] + kFourP0 - b.v[0];
    for (int i = 1; i < 5; ++i)
        r.v[i] = a.v[i] + kFourPi - b.v[i];
    feCarry(r);
    return r;
}

Fe feReduceWide(const u128 t[5]) {
    Fe r;
    u128 carry = 0;
    u128 acc[5];
    for (int i = 0; i < 5; ++i) {
        acc[i] = t[i] + carry;
        carry = acc[i] >> 51;
        r.v[i] = static_cast<uint64_t>(acc[i]) & kMask51;
    }
    // The carry out of the top limb is below 2^62; times 19 it still fits the 128-bit sum.
    u128 low = u128{r.v[0]} + carry * 19;
    r.v[0] = static_cast<uint64_t>(low) & kMask51;
    r.v[1] += static_cast<uint64_t>(low >> 51);
    return r;
}

Fe feMul(const Fe& a, const Fe& b) {
    const uint64_t* x = a.v;
    const uint64_t* y = b.v;
    uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
    u128 t[5];
    t[0] =
        u128{x[0]} * y[0] + u128{x[1]} * y4 + u128{x[2]} * y3 + u128{x[3]} * y2 + u128{x[4]} * y1;
    t[1] =
        u128{x[0]} * y[1] + u128{x[1]} * y[0] + u128{x[2]} * y4 + u128{x[3]} * y3 + u128{x[4]} * y2;
    t[2] = u128{x[0]} * y[2] + u128{x[1]} * y[1] + u128{x[2]} * y[0] + u128{x[3]} * y4 +
           u128{x[4]} * y3;
    t[3] = u128{x[0]} * y[3] + u128{x[1]} * y[2] + u128{x[2]} * y[1] + u128{x[3]} * y[0] +
           u128{x[4]} * y4;
    t[4] = u128{x[0]} * y[4] + u128{x[1]} * y[3] + u128{x[2]} * y[2] + u128{x[3]} * y[1] +
           u128{x[4]} * y[0];
    return feReduceWide(t);
}

Fe feSquare(const Fe& a) {
    return feMul(a, a);
}

Fe feSquareTimes(Fe a, int n) {
    for (int i = 0; i < n; ++i)
        a = feSquare(a);
    return a;
}

Fe feMulSmall(const Fe& a, uint32_t k) {
    u128 t[5];
    for (int i = 0; i < 5; ++i)
        t[i] = u128{a.v[i]} * k;
    return feReduceWide(t);
}

// z^(p - 2) = z^(2^255 - 21), the inverse of z (and 0 for 0), by a fixed chain of
// squarings and multiplications.
Fe feInvert(const Fe& z) {
    Fe z2 = feSquare(z);                             // z^2
    Fe z9 = feMul(feSquareTimes(z2, 2), z);          // z^9
    Fe z11 = feMul(z9, z2);                          // z^11
    Fe e5 = feMul(feSquare(z11), z9);                // z^(2^5 - 1)
    Fe e10 = feMul(feSquareTimes(e5, 5), e5);        // z^(2^10 - 1)
    Fe e20 = feMul(feSquareTimes(e10, 10), e10);     // z^(2^20 - 1)
    Fe e40 = feMul(feSquareTimes(e20, 20), e20);     // z^(2^40 - 1)
    Fe e50 = feMul(feSquareTimes(e40, 10), e10);     // z^(2^50 - 1)
    Fe e100 = feMul(feSquareTimes(e50, 50), e50);    // z^(2^100 - 1)
    Fe e200 = feMul(feSquareTimes(e100, 100), e100); // z^(2^200 - 1)
    Fe e250 = feMul(feSquareTimes(e200, 50), e50);   // z^(2^250 - 1)
    return feMul(feSquareTimes(e250, 5), z11);       // z^(2^255 - 32 + 11)
}

// The unique representative below p, little-endian.
X25519Bytes feToBytes(Fe f) {
    feCarry(f);
    feCarry(f);
    // Now f < 2^255 + 19 < 2p. q is 1 exactly when f >= p, i.e. when f + 19 reaches 2^255.
    uint64_t q = (f.v[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i)
        q = (f.v[i] + q) >> 51;
    f.v[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        f.v[i + 1] += f.v[i] >> 51;
        f.v[i] &= kMask51;
    }
    f.v[4] &= kMask51; // dropping 2^255 completes the subtraction of p
    X25519Bytes out{};
    store64(&out[0], f.v[0] | f.v[1] << 51);
    store64(&out[8], f.v[1] >> 13 | f.v[2] << 38);
    store64(&out[16], f.v[2] >> 26 | f.v[3] << 25);
    store64(&out[24], f.v[3] >> 39 | f.v[4] << 12);
    return out;
}

// Swaps a and b when swap is 1, leaves them when it is 0, without a branch.
void feCondSwap(Fe& a, Fe& b, uint64_t swap) {
    uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; ++i) {
        uint64_t x = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= x;
        b.v[i] ^= x;
    }
}

X25519Bytes clampScalar(X25519Bytes k) {
    k[0] &= 0xf8;
    k[31] &= 0x7f;
    k[31] |= 0x40;
    return k;
}

} // namespace

X25519Bytes x25519Portable(const X25519Bytes& scalar, const X25519Bytes& point) {
    const X25519Bytes k = clampScalar(scalar);
    const Fe x1 = feFromBytes(point);
    Fe x2 = {{1, 0, 0, 0, 0}};
    Fe z2 = {{0, 0, 0, 0, 0}};
    Fe x3 = x1;
    Fe z3 = {{1, 0, 0, 0, 0}};
    uint64_t swap = 0;

    for (int t = 254; t >= 0; --t) {
        uint64_t bit = (k[static_cast<size_t>(t >> 3)] >> (t & 7)) & 1;
        swap ^= bit;
        feCondSwap(x2, x3, swap);
        feCondSwap(z2, z3, swap);
        swap = bit;

        Fe a = feAdd(x2, z2);
        Fe aa = feSquare(a);
        Fe b = feSub(x2, z2);
        Fe bb = feSquare(b);
        Fe e = feSub(aa, bb);
        Fe c = feAdd(x3, z3);
        Fe d = feSub(x3, z3);
        Fe da = feMul(d, a);
        Fe cb = feMul(c, b);
        x3 = feSquare(feAdd(da, cb));
        z3 = feMul(x1, feSquare(feSub(da, cb)));
        x2 = feMul(aa, bb);
        z2 = feMul(e, feAdd(aa, feMulSmall(e, 121665)));
    }
    feCondSwap(x2, x3, swap);
    feCondSwap(z2, z3, swap);
    return feToBytes(feMul(x2, feInvert(z2)));
}

} // namespace velmaro
