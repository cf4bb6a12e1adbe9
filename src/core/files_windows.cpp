#include "core/files.h"

#include "core/wide_windows.h"

namespace velmaro {

namespace {
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};
} // namespace

char pathSeparator() {
    return '\\';
}

Result<std::string> readFile(const std::string& path) {
    Handle f(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.h == INVALID_HANDLE_VALUE)
        return fail(lastWin32Error());
    std::string out;
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr))
            return fail(lastWin32Error());
        if (n == 0)
            return out;
        out.append(buf, n);
    }
}

namespace {
Status write(const std::string& path, std::string_view data, bool synced) {
    Handle f(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.h == INVALID_HANDLE_VALUE)
        return fail(lastWin32Error());
    while (!data.empty()) {
        DWORD n = 0;
        if (!::WriteFile(f.h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr))
            return fail(lastWin32Error());
        data.remove_prefix(n);
    }
    if (synced && !::FlushFileBuffers(f.h))
        return fail(lastWin32Error());
    return {};
}
} // namespace

// Permission bits have no meaning here: the per-user folder's inherited ACL protects it.
Status writeFile(const std::string& path, std::string_view data, int) {
    return write(path, data, false);
}

Status writeFileSynced(const std::string& path, std::string_view data, int) {
    return write(path, data, true);
}

Status renameReplace(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(lastWin32Error());
    return {};
}

// MOVEFILE_WRITE_THROUGH already returns only once the move is on the disk.
Status renameReplaceSynced(const std::string& from, const std::string& to) {
    return renameReplace(from, to);
}

Status removeFile(const std::string& path) {
    if (!::DeleteFileW(widen(path).c_str()))
        return fail(lastWin32Error());
    return {};
}

Status makeDirs(const std::string& path, int) {
    std::wstring w = widen(path);
    for (size_t pos = 1; pos <= w.size(); ++pos) {
        if (pos != w.size() && w[pos] != L'\\' && w[pos] != L'/')
            continue;
        std::wstring part = w.substr(0, pos);
        if (part.size() == 2 && part[1] == L':')
            continue; // a bare drive
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return fail(lastWin32Error());
    }
    return {};
}

} // namespace velmaro
