#include "store/sealed_blob_linux.h"

#include <sodium.h>

namespace velmaro {

namespace {
constexpr std::string_view kMagic{"VVS1"};
constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

constexpr char kUnreadable[] = "données protégées illisibles";

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// The header is authenticated with the caller's data.
std::string fullAd(std::string_view ad) {
    std::string out(kMagic);
    out += ad;
    return out;
}
} // namespace

UserKey::~UserKey() {
    sodium_memzero(bytes.data(), bytes.size());
}

Status sodiumReady() {
    if (sodium_init() < 0)
        return fail("initialisation de la cryptographie impossible");
    return {};
}

Result<UserKey> newUserKey() {
    if (auto r = sodiumReady(); !r)
        return fail(r.error());
    UserKey k;
    crypto_aead_xchacha20poly1305_ietf_keygen(k.bytes.data());
    return k;
}

std::string encodeUserKey(const UserKey& key) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(key.bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), key.bytes.data(), key.bytes.size(), variant);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

Result<UserKey> decodeUserKey(std::string_view text) {
    UserKey k;
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(k.bytes.data(), k.bytes.size(), text.data(), text.size(), nullptr, &len,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != k.bytes.size() || end != text.data() + text.size())
        return fail("clé de l'utilisateur illisible");
    return k;
}

Result<std::string> sealBlob(const UserKey& key, std::string_view ad, std::string_view plain) {
    if (auto r = sodiumReady(); !r)
        return fail(r.error());
    const std::string aad = fullAd(ad);
    std::string out(kMagic.size() + kNonce + plain.size() + kTag, '\0');
    out.replace(0, kMagic.size(), kMagic);
    unsigned char* nonce = bytes(out) + kMagic.size();
    randombytes_buf(nonce, kNonce);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonce, &written, bytes(plain), plain.size(),
                                               bytes(aad), aad.size(), nullptr, nonce,
                                               key.bytes.data());
    out.resize(kMagic.size() + kNonce + written);
    return out;
}

Result<std::string> openBlob(const UserKey& key, std::string_view ad, std::string_view blob) {
    if (auto r = sodiumReady(); !r)
        return fail(r.error());
    if (blob.size() < kMagic.size() + kNonce + kTag || !blob.starts_with(kMagic))
        return fail(kUnreadable);
    const std::string aad = fullAd(ad);
    const unsigned char* nonce = bytes(blob) + kMagic.size();
    const size_t cipherLen = blob.size() - kMagic.size() - kNonce;
    std::string plain(cipherLen - kTag, '\0');
    unsigned long long got = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes(plain), &got, nullptr, nonce + kNonce,
                                                   cipherLen, bytes(aad), aad.size(), nonce,
                                                   key.bytes.data()) != 0)
        return fail(kUnreadable);
    plain.resize(got);
    return plain;
}

} // namespace velmaro
