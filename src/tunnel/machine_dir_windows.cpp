#include "tunnel/machine_dir.h"

#include <aclapi.h>
#include <sddl.h>

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"
#include "tunnel/config_path_check.h"

namespace velmaro {

namespace {
// Full file access for LocalSystem and the Administrators group, inherited by everything
// below; protected, so nothing comes from the parent folder. Only the list is applied.
constexpr wchar_t kDataDirSddl[] = L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr char kDataDirName[] = "VELMARO VPN";

} // namespace

std::string dataRoot() {
    std::string base = narrow(envVar(L"ProgramData"));
    if (base.empty())
        base = "C:\\ProgramData";
    return cleanPath(base + "\\" + kDataDirName, '\\');
}

Status lockDir(const std::string& path) {
    const std::wstring wpath = widen(path);
    // The rule is applied through the path, which would follow a link planted in place of the
    // directory and lock whatever it points to.
    DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return fail(lastWin32Error());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(win32Error(ERROR_DIRECTORY));

    LocalMem<PSECURITY_DESCRIPTOR> sd;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataDirSddl, SDDL_REVISION_1,
                                                                sd.out(), nullptr))
        return fail(lastWin32Error());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted))
        return fail(lastWin32Error());
    if (!present || !dacl)
        return fail(win32Error(ERROR_OBJECT_NOT_FOUND));
    DWORD rc =
        ::SetNamedSecurityInfoW(const_cast<LPWSTR>(wpath.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS)
        return fail(win32Error(rc));
    return {};
}

} // namespace velmaro
