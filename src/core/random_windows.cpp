#include "core/random.h"

#include <windows.h>

#include <bcrypt.h> // needs the types of windows.h

namespace velmaro {

Status randomBytes(void* out, size_t n) {
    NTSTATUS st = ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0) {
        Error e("source aléatoire indisponible");
        e.sysCode = static_cast<int>(st);
        return fail(e);
    }
    return {};
}

} // namespace velmaro
