// The tunnel configuration sealed with XChaCha20-Poly1305 under a 32-byte machine key that
// only root can read (<data dir>/machine.key, 0600). File layout:
//   "VMK1" | description length (1 byte) | description | nonce (24 bytes) | ciphertext
// The header up to the nonce is the associated data, so the recorded description (the
// tunnel name) cannot be changed without the file failing to open.
#include "tunnel/config_protect.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "core/files.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
constexpr char kMagic[] = "VMK1";
constexpr size_t kMagicLen = 4;
constexpr size_t kKeyLen = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceLen = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;

std::string keyPath() {
    return dataRoot() + "/machine.key";
}

Error protectError(const char* what) {
    return Error(std::string("protection des données : ") + what);
}

// Reads the machine key, making it first when `create` is set. A new key is written under a
// temporary name and linked into place, so two helpers starting at once agree on one key.
Result<std::string> machineKey(bool create) {
    if (auto k = readFile(keyPath()); k) {
        if (k->size() != kKeyLen)
            return fail(protectError("clé de la machine endommagée"));
        return *k;
    } else if (!k.error().notFound || !create) {
        return fail(k.error());
    }
    std::string key(kKeyLen, '\0');
    randombytes_buf(key.data(), key.size());
    std::string tmp = keyPath() + ".new." + std::to_string(::getpid());
    // On the disk before it is linked into place: an empty key after a power cut would make
    // every sealed configuration unreadable.
    if (auto w = writeFileSynced(tmp, key, 0600); !w)
        return fail(w.error());
    int rc = ::link(tmp.c_str(), keyPath().c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    if (rc != 0 && err != EEXIST) {
        Error e(std::strerror(err));
        e.sysCode = err;
        return fail(e);
    }
    return machineKey(false);
}

std::string header(const std::string& description) {
    std::string h(kMagic, kMagicLen);
    h += static_cast<char>(description.size());
    h += description;
    return h;
}
} // namespace

Result<std::string> protectMachineData(const std::string& plain, const std::string& description) {
    if (sodium_init() < 0)
        return fail(protectError("libsodium indisponible"));
    if (description.size() > 255)
        return fail(protectError("description trop longue"));
    auto key = machineKey(true);
    if (!key)
        return fail(key.error());
    std::string out = header(description);
    const size_t adLen = out.size();
    unsigned char nonce[kNonceLen];
    randombytes_buf(nonce, sizeof nonce);
    out.append(reinterpret_cast<char*>(nonce), sizeof nonce);
    std::string cipher(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long cipherLen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(cipher.data()), &cipherLen,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(out.data()), adLen, nullptr, nonce,
        reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    out.append(cipher.data(), cipherLen);
    return out;
}

Result<UnprotectedData> unprotectMachineData(const std::string& sealed) {
    if (sodium_init() < 0)
        return fail(protectError("libsodium indisponible"));
    if (sealed.size() < kMagicLen + 1 || sealed.compare(0, kMagicLen, kMagic) != 0)
        return fail(protectError("format inconnu"));
    const size_t descLen = static_cast<unsigned char>(sealed[kMagicLen]);
    const size_t adLen = kMagicLen + 1 + descLen;
    if (sealed.size() < adLen + kNonceLen + crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return fail(protectError("fichier tronqué"));
    auto key = machineKey(false);
    if (!key)
        return fail(key.error());
    const auto* base = reinterpret_cast<const unsigned char*>(sealed.data());
    const size_t cipherLen = sealed.size() - adLen - kNonceLen;
    UnprotectedData out;
    out.description = sealed.substr(kMagicLen + 1, descLen);
    out.data.resize(cipherLen - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long plainLen = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(out.data.data()), &plainLen, nullptr,
        base + adLen + kNonceLen, cipherLen, base, adLen, base + adLen,
        reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    if (rc != 0)
        return fail(protectError("déchiffrement impossible"));
    out.data.resize(plainLen);
    return out;
}

} // namespace velmaro
