// X25519 (RFC 7748): Diffie-Hellman on Curve25519 with 32-byte little-endian scalars and
// u-coordinates. The scalar is clamped and the top bit of the u-coordinate ignored, as the
// function is defined.
#pragma once

#include <array>
#include <cstdint>

#include "core/error.h"

namespace velmaro {

using X25519Bytes = std::array<uint8_t, 32>;

// The edition's implementation. An all-zero result (a low-order point) is an error.
Result<X25519Bytes> x25519(const X25519Bytes& scalar, const X25519Bytes& point);
// X25519 of the scalar and the base point u = 9: the public key of a private key.
Result<X25519Bytes> x25519Base(const X25519Bytes& scalar);

// The portable constant-time implementation; the Windows edition uses it, and both
// editions compile it so that it can be checked against the system library.
X25519Bytes x25519Portable(const X25519Bytes& scalar, const X25519Bytes& point);

inline constexpr X25519Bytes kX25519BasePoint = {9};

} // namespace velmaro
