// DPAPI in the scope of the running account, which for the helper service is LocalSystem:
// only a LocalSystem process of this machine can open the blob. The machine scope
// (CRYPTPROTECT_LOCAL_MACHINE) is not used, as it would let every local account decrypt it.
#include "helper/config_protect.h"

#include "core/wide_windows.h"

// After <windows.h>, which wide_windows.h brings in.
#include <wincrypt.h>

namespace velmaro {

namespace {
// An output blob of the system, wiped and freed on every path.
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

DATA_BLOB inputBlob(const std::string& bytes) {
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}
} // namespace

Result<std::string> protectMachineData(const std::string& plain, const std::string& description) {
    DATA_BLOB in = inputBlob(plain);
    SystemBlob out;
    if (!::CryptProtectData(&in, widen(description).c_str(), nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return fail(lastWin32Error());
    return out.copy();
}

Result<UnprotectedData> unprotectMachineData(const std::string& sealed) {
    if (sealed.empty())
        return fail(win32Error(ERROR_INVALID_DATA));
    DATA_BLOB in = inputBlob(sealed);
    SystemBlob out;
    LPWSTR description = nullptr;
    BOOL ok = ::CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr,
                                   CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
    DWORD err = ::GetLastError();
    std::wstring desc = description ? description : L"";
    if (description)
        ::LocalFree(description);
    if (!ok)
        return fail(win32Error(err));
    return UnprotectedData{out.copy(), narrow(desc)};
}

} // namespace velmaro
