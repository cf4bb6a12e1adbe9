// The device secret in "device.bin": protected compact JSON, replaced by write-then-rename.
// The plaintext lives only in memory and is wiped after use.
#include "core/files.h"
#include "store/protect.h"
#include "store/secret_codec.h"
#include "store/store.h"
#include "store/wipe.h"

namespace velmaro {

namespace {
constexpr char kSecretFile[] = "device.bin";
constexpr char kSecretTemp[] = "device.bin.tmp";
} // namespace

Result<Secret> Store::LoadSecret() {
    std::lock_guard lock(mu_);
    auto blob = readFile(path(kSecretFile));
    if (!blob)
        return fail(blob.error());
    auto plain = unprotect(*blob, dir_);
    if (!plain)
        return fail(plain.error());
    auto sec = decodeSecret(*plain);
    wipe(*plain);
    return sec;
}

Status Store::SaveSecret(const Secret& s) {
    std::lock_guard lock(mu_);
    std::string plain = encodeSecret(s);
    auto blob = protect(plain, dir_);
    wipe(plain);
    if (!blob)
        return fail(blob.error());
    if (auto r = writeFileSynced(path(kSecretTemp), *blob, 0600); !r)
        return r;
    return renameReplaceSynced(path(kSecretTemp), path(kSecretFile));
}

void Store::DeleteSecret() {
    std::lock_guard lock(mu_);
    (void)removeFile(path(kSecretFile));
}

} // namespace velmaro
