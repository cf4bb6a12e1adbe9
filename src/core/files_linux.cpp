#include "core/files.h"

#include "core/fd_io_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errno_linux.h"

namespace velmaro {

namespace {
// Closes a descriptor on every path.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

char pathSeparator() {
    return '/';
}

Result<std::string> readFile(const std::string& path) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        return fail(errnoError(errno));
    return readAllFd(f.fd);
}

Result<std::string> readAllFd(int fd) {
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errnoError(errno));
        }
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

Status writeAllFd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errnoError(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

namespace {
// The permission bits asked for, whatever the caller's umask took away: an installer run with
// umask 077 must still leave files that every user can read. A file of another owner that
// this process may write to keeps its bits.
Status exactMode(int fd, int mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errnoError(errno));
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == static_cast<mode_t>(mode))
        return {};
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return fail(errnoError(errno));
    return {};
}

Status write(const std::string& path, std::string_view data, int mode, bool synced) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (f.fd < 0)
        return fail(errnoError(errno));
    if (auto m = exactMode(f.fd, mode); !m)
        return m;
    if (auto w = writeAllFd(f.fd, data); !w)
        return w;
    if (synced && ::fsync(f.fd) != 0)
        return fail(errnoError(errno));
    if (::close(f.fd) != 0) {
        f.fd = -1;
        return fail(errnoError(errno));
    }
    f.fd = -1;
    return {};
}

// A rename lives in the folder's own data, which needs its own flush.
Status syncFolderOf(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0)
        return fail(errnoError(errno));
    if (::fsync(d.fd) != 0)
        return fail(errnoError(errno));
    return {};
}
} // namespace

Status writeFile(const std::string& path, std::string_view data, int mode) {
    return write(path, data, mode, false);
}

Status writeFileSynced(const std::string& path, std::string_view data, int mode) {
    return write(path, data, mode, true);
}

Status renameReplace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return fail(errnoError(errno));
    return {};
}

Status renameReplaceSynced(const std::string& from, const std::string& to) {
    if (auto r = renameReplace(from, to); !r)
        return r;
    // The new file is in place whatever the folder's flush answers: reporting a failure now
    // would have the caller undo a replacement that took effect.
    (void)syncFolderOf(to);
    return {};
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        return fail(errnoError(errno));
    return {};
}

Status makeDirs(const std::string& path, int mode) {
    if (path.empty())
        return fail(errnoError(ENOENT));
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0) {
            if (errno != EEXIST)
                return fail(errnoError(errno));
            continue;
        }
        // A folder made here gets exactly `mode`, whatever the umask; one that was there
        // keeps its own. Through a descriptor, so that a link put in its place is not followed.
        Fd made(::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.fd < 0 || ::fchmod(made.fd, static_cast<mode_t>(mode)) != 0)
            return fail(errnoError(errno));
    }
    return {};
}

} // namespace velmaro
