#include "sys/dir_entries_windows.h"

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
using FindHandle = ClosedBy<HANDLE, &::FindClose>;
} // namespace

Status forEachEntry(const std::wstring& dir,
                    const std::function<Status(const std::wstring& path, DWORD attrs)>& visit) {
    WIN32_FIND_DATAW found{};
    HANDLE first = ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? Status{}
                                                                          : fail(win32Error(err));
    }
    FindHandle h(first);
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = dir + L"\\" + found.cFileName;
        DWORD attrs = found.dwFileAttributes;
        if (const DWORD now = ::GetFileAttributesW(path.c_str()); now != INVALID_FILE_ATTRIBUTES)
            attrs |= now;
        if (auto r = visit(path, attrs); !r)
            return r;
    } while (::FindNextFileW(h.get(), &found));
    DWORD err = ::GetLastError();
    return err == ERROR_NO_MORE_FILES ? Status{} : fail(win32Error(err));
}

} // namespace velmaro
