// Provisional: the protected device secret is not stored yet, so every device starts unpaired.
#include "store/store.h"

namespace velmaro {

Result<Secret> Store::LoadSecret() {
    std::lock_guard lock(mu_);
    Error e("aucun secret");
    e.notFound = true;
    return fail(e);
}

Status Store::SaveSecret(const Secret&) {
    std::lock_guard lock(mu_);
    return fail("enregistrement du secret indisponible");
}

void Store::DeleteSecret() { std::lock_guard lock(mu_); }

} // namespace velmaro
