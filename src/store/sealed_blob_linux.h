// The Linux form of a protected blob: authenticated encryption under a 32-byte user key,
// "VVS1" | 24-byte random nonce | XChaCha20-Poly1305 ciphertext and tag. The header and the
// caller's associated data are authenticated.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

// A user key; its bytes are wiped when it goes away.
struct UserKey {
    std::array<unsigned char, 32> bytes{};

    UserKey() = default;
    UserKey(const UserKey& other) = default;
    UserKey& operator=(const UserKey& other) = default;
    ~UserKey();
};

Status sodiumReady();
Result<UserKey> newUserKey();
// Standard padded base64, and its strict inverse (exactly 32 bytes).
std::string encodeUserKey(const UserKey& key);
Result<UserKey> decodeUserKey(std::string_view text);

Result<std::string> sealBlob(const UserKey& key, std::string_view ad, std::string_view plain);
// Any change to the blob, the key or the associated data fails.
Result<std::string> openBlob(const UserKey& key, std::string_view ad, std::string_view blob);

} // namespace velmaro
