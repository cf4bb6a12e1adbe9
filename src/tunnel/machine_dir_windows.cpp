#include "tunnel/machine_dir.h"

#include <aclapi.h>
#include <sddl.h>

#include "build_settings.h"
#include "core/wide_windows.h"
#include "sys/dir_entries_windows.h"
#include "sys/known_folder_windows.h"
#include "sys/win_handles_windows.h"
#include "tunnel/config_path_check.h"

namespace velmaro {

namespace {
// Full file access for LocalSystem and the Administrators group, inherited by everything
// below; protected, so nothing comes from the parent folder. The owner is LocalSystem: a user
// who created the folder before the installation would otherwise stay its owner, free to
// rewrite its list at any time.
constexpr wchar_t kDataDirSddl[] = L"O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr char kDataDirName[] = "VELMARO VPN";
// Enables the privileges that setting another owner and overriding a hostile list need (the
// installer's administrator holds them disabled), and puts the earlier state back.
class OwnershipPrivileges {
    // TOKEN_PRIVILEGES with room for two entries.
    struct TwoPrivileges {
        DWORD count;
        LUID_AND_ATTRIBUTES privileges[2];
    };

public:
    OwnershipPrivileges() {
        HANDLE raw = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw))
            return;
        token_ = UniqueHandle(raw);
        TwoPrivileges want{2, {}};
        if (!::LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &want.privileges[0].Luid) ||
            !::LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege",
                                     &want.privileges[1].Luid))
            return;
        want.privileges[0].Attributes = want.privileges[1].Attributes = SE_PRIVILEGE_ENABLED;
        DWORD size = sizeof previous_;
        adjusted_ =
            ::AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&want),
                                    size, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), &size);
    }
    ~OwnershipPrivileges() {
        if (adjusted_)
            ::AdjustTokenPrivileges(token_.get(), FALSE,
                                    reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), 0, nullptr,
                                    nullptr);
    }
    OwnershipPrivileges(const OwnershipPrivileges&) = delete;
    OwnershipPrivileges& operator=(const OwnershipPrivileges&) = delete;

private:
    UniqueHandle token_;
    TwoPrivileges previous_{};
    bool adjusted_ = false;
};

bool isOwnAccount(PSID sid) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    UniqueHandle token(raw);
    alignas(TOKEN_USER) unsigned char buf[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &size))
        return false;
    return ::EqualSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, sid) != FALSE;
}

// A junction or link below the data directory would lead the system account's writes, and
// the list applied here, to wherever its maker chose.
Status refuseReparsePoints(const std::wstring& dir) {
    return forEachEntry(dir, [](const std::wstring& path, DWORD attrs) -> Status {
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            return fail(win32Error(kErrorReparsePoint));
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            return refuseReparsePoints(path);
        return {};
    });
}

// Everything below gets `owner` and only the inherited entries: whatever was there before
// the lock, made by whom, ends up as closed as the directory itself. Top down, so that each
// folder is closed before its entries are looked at.
Status resetBelow(const std::wstring& dir, PSID owner) {
    ACL empty{};
    if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION))
        return fail(lastWin32Error());
    return forEachEntry(dir, [&](const std::wstring& path, DWORD attrs) -> Status {
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            return fail(win32Error(kErrorReparsePoint));
        DWORD rc = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                               UNPROTECTED_DACL_SECURITY_INFORMATION,
                                           owner, nullptr, &empty, nullptr);
        if (rc != ERROR_SUCCESS)
            return fail(win32Error(rc));
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            return resetBelow(path, owner);
        return {};
    });
}

} // namespace

std::string dataRoot() {
    // The environment only in a test build; the system's own folder otherwise.
    std::string base =
        build::kTestSeams ? narrow(envVar(L"ProgramData")) : knownFolder(FOLDERID_ProgramData);
    if (base.empty())
        base = "C:\\ProgramData";
    return cleanPath(base + "\\" + kDataDirName, '\\');
}

DataDirFacts dataDirFacts(const std::string& path) {
    const std::wstring wpath = widen(path);
    const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return {};
    DataDirFacts f{.exists = true,
                   .directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0,
                   .link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
    if (f.link)
        return f;
    PSID owner = nullptr;
    LocalMem<PSECURITY_DESCRIPTOR> sd;
    if (::GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, sd.out()) != ERROR_SUCCESS ||
        !owner)
        return f;
    // This process's own account too: the helper runs as SYSTEM, and an administrator's folder
    // is no standard user's. (Wine records no owners: every object is that account's.)
    f.ownerTrusted = ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                     ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || isOwnAccount(owner);
    return f;
}

Status moveAside(const std::string& path) {
    const std::wstring from = widen(path);
    for (int i = 1; i < 100; ++i) {
        const std::wstring aside = from + L".moved-" + std::to_wstring(i);
        // A link is renamed as a link; without MOVEFILE_REPLACE_EXISTING nothing is replaced.
        if (::MoveFileExW(from.c_str(), aside.c_str(), 0))
            return {};
        const DWORD err = ::GetLastError();
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
            return fail(win32Error(err));
    }
    return fail(win32Error(ERROR_ALREADY_EXISTS));
}

Status lockDir(const std::string& path) {
    const std::wstring wpath = widen(path);
    // The rule is applied through the path, which would follow a link planted in place of the
    // directory, or below it, and lock whatever it points to.
    DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return fail(lastWin32Error());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(win32Error(ERROR_DIRECTORY));
    if (auto r = refuseReparsePoints(wpath); !r)
        return r;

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
    PSID owner = nullptr;
    if (!::GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted) || !owner)
        return fail(win32Error(ERROR_INVALID_OWNER));

    OwnershipPrivileges privileges;
    DWORD rc = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(wpath.c_str()), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                           PROTECTED_DACL_SECURITY_INFORMATION,
                                       owner, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS)
        return fail(win32Error(rc));
    return resetBelow(wpath, owner);
}

} // namespace velmaro
