// Device key pairs: generated locally; only the public half ever leaves the machine.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

struct Keypair {
    std::string privateKey; // standard base64, clamped scalar
    std::string publicKey;  // standard base64, X25519(private, 9)
};

Result<Keypair> genKeypair();

} // namespace velmaro
