// DPAPI in user scope: the blob is bound to the current Windows account and the entropy.
#include "store/protect.h"

#include "core/wide_windows.h"

// After <windows.h>, which wide_windows.h brings in.
#include <wincrypt.h>

namespace velmaro {

namespace {
// Owns an output blob of the system and releases it with LocalFree on every path.
struct SystemBlob {
    DATA_BLOB blob{0, nullptr};
    SystemBlob() = default;
    SystemBlob(const SystemBlob&) = delete;
    SystemBlob& operator=(const SystemBlob&) = delete;
    ~SystemBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
    [[nodiscard]] std::string copy() const {
        return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
    }
};

// An empty input is a blob of length 0 without a pointer.
DATA_BLOB inputBlob(std::string_view bytes) {
    if (bytes.empty())
        return {0, nullptr};
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}
} // namespace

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
