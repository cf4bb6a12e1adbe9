// DPAPI in user scope: the blob is bound to the current Windows account and the entropy.
#include "store/protect.h"

#include "core/wide_windows.h"
#include "sys/dpapi_blob_windows.h"

namespace velmaro {

Result<std::string> protect(std::string_view plain, const std::string&, std::string_view entropy) {
    DATA_BLOB in = inputBlob(plain);
    DATA_BLOB ent = inputBlob(entropy);
    SystemBlob out;
    if (!::CryptProtectData(&in, nullptr, &ent, nullptr, nullptr, 0, &out.blob))
        return fail(lastWin32Error());
    return out.copy();
}

Result<std::string> unprotect(std::string_view blob, const std::string&, std::string_view entropy) {
    if (blob.empty())
        return fail("vide");
    DATA_BLOB in = inputBlob(blob);
    DATA_BLOB ent = inputBlob(entropy);
    SystemBlob out;
    if (!::CryptUnprotectData(&in, nullptr, &ent, nullptr, nullptr, 0, &out.blob))
        return fail(lastWin32Error());
    return out.copy();
}

} // namespace velmaro
