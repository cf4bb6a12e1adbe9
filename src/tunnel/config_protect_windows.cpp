// DPAPI in the scope of the running account, which for the helper service is LocalSystem:
// only a LocalSystem process of this machine can open the blob. The machine scope
// (CRYPTPROTECT_LOCAL_MACHINE) is not used, as it would let every local account decrypt it.
#include "tunnel/config_protect.h"

#include "core/wide_windows.h"
#include "sys/dpapi_blob_windows.h"

namespace velmaro {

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
