// Removes a tree without entering a reparse point (junction, symbolic link, mount point):
// the elevated uninstaller runs this on folders that a standard user could have made before,
// and the C++ library's own removal does not see these links in this toolchain.
#include <windows.h>

#include "core/wide_windows.h"
#include "install/install_platform.h"
#include "sys/dir_entries_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
// The reparse point itself, opened as such and marked for deletion: the link goes, never what
// it points to. (Wine cannot remove a link itself: a link whose target holds anything stays.)
Status removeLink(const std::wstring& path) {
    UniqueHandle h(::CreateFileW(
        path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h)
        return fail(lastWin32Error());
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition))
        return fail(lastWin32Error());
    return {};
}

Status removeEntry(const std::wstring& path, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return removeLink(path);
    // A read-only file refuses deletion; the attribute is the entry's own, never a target's
    // (a link's attributes are set on the link).
    if (attrs & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attrs & ~DWORD{FILE_ATTRIBUTE_READONLY});
    const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
    const BOOL done = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!done) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
            return fail(win32Error(err));
    }
    return {};
}

Status removeBelow(const std::wstring& path, DWORD attrs) {
    Status first;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The first failure is kept; what else can go still goes.
        auto listed = forEachEntry(path, [&](const std::wstring& child, DWORD childAttrs) {
            if (auto r = removeBelow(child, childAttrs); !r && first)
                first = r;
            return Status{};
        });
        if (!listed && first)
            first = listed;
    }
    if (auto r = removeEntry(path, attrs); !r && first)
        first = r;
    return first;
}
} // namespace

Status removeTree(const std::string& dir) {
    const std::wstring path = widen(dir);
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? Status{}
                                                                          : fail(win32Error(err));
    }
    return removeBelow(path, attrs);
}

} // namespace velmaro
