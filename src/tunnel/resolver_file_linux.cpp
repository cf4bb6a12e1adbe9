#include "tunnel/resolver_file_linux.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/errno_linux.h"
#include "core/fd_io_linux.h"
#include "core/random.h"

namespace velmaro {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

std::unexpected<Error> errnoFail(const std::string& what) {
    return fail(errnoError(errno).wrap(what));
}

// The folder and the name in it.
struct Place {
    Fd dir;
    std::string name;
};

Result<Place> placeOf(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return errnoFail(folder);
    return Place{.dir = std::move(dir), .name = std::move(name)};
}

// Into the file that the name is, without replacing it: the one way to change a mount point.
Status writeInPlace(const Place& at, const std::string& content, unsigned mode) {
    Fd f(::openat(at.dir.get(), at.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.ok())
        return errnoFail(at.name);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(std::string(at.name) + " n'est pas un fichier ordinaire");
    if (::ftruncate(f.get(), 0) != 0)
        return errnoFail(at.name);
    if (auto w = writeAllFd(f.get(), content); !w)
        return fail(w.error().wrap(at.name));
    if (::fchmod(f.get(), mode) != 0 || ::fsync(f.get()) != 0)
        return errnoFail(at.name);
    return {};
}

// A new name beside the file; nobody else can have made it (O_EXCL, random part).
Result<std::string> besideName(const Place& at) {
    auto r = randomHex(6);
    if (!r)
        return fail(r.error());
    return "." + at.name + ".velmaro-" + *r;
}

// Makes the new entry beside the name, then renames it over the name. EBUSY is reported as
// such: the name is a mount point.
template <class Make> Status replaceBeside(const Place& at, Make&& make) {
    auto tmp = besideName(at);
    if (!tmp)
        return fail(tmp.error());
    if (auto m = make(*tmp); !m) {
        (void)::unlinkat(at.dir.get(), tmp->c_str(), 0);
        return m;
    }
    if (::renameat(at.dir.get(), tmp->c_str(), at.dir.get(), at.name.c_str()) != 0) {
        int err = errno;
        (void)::unlinkat(at.dir.get(), tmp->c_str(), 0);
        return fail(errnoError(err).wrap(at.name));
    }
    (void)::fsync(at.dir.get());
    return {};
}

// The name is on another mount than its folder: a file bound there. Unknown (kernels before
// 5.8) counts as no; the rename then says EBUSY.
bool isMountPoint(const Place& at) {
    struct statx file {
    }, folder{};
    if (::statx(at.dir.get(), at.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) != 0 ||
        ::statx(at.dir.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) != 0)
        return false;
    return (file.stx_mask & folder.stx_mask & STATX_MNT_ID) && file.stx_mnt_id != folder.stx_mnt_id;
}

Status writeFileState(const Place& at, const std::string& content, unsigned mode) {
    // Found first, so that no file is made beside it only to be removed again.
    if (isMountPoint(at))
        return writeInPlace(at, content, mode);
    auto replaced = replaceBeside(at, [&](const std::string& tmp) -> Status {
        Fd f(::openat(at.dir.get(), tmp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!f.ok())
            return errnoFail(tmp);
        if (auto w = writeAllFd(f.get(), content); !w)
            return w;
        // The mode as given, whatever our umask.
        if (::fchmod(f.get(), mode) != 0 || ::fsync(f.get()) != 0)
            return errnoFail(tmp);
        return {};
    });
    // A mount point cannot be renamed over (EBUSY), and a read-only folder takes no new name
    // (EROFS) while the file bound there may still take a new content.
    if (!replaced && (replaced.error().sysCode == EBUSY || replaced.error().sysCode == EROFS))
        return writeInPlace(at, content, mode);
    return replaced;
}

Status writeLinkState(const Place& at, const std::string& target) {
    return replaceBeside(at, [&](const std::string& tmp) -> Status {
        if (::symlinkat(target.c_str(), at.dir.get(), tmp.c_str()) != 0)
            return errnoFail(tmp);
        return {};
    });
}
} // namespace

Result<ResolverFileState> readResolverFile(const std::string& path) {
    auto at = placeOf(path);
    if (!at)
        return fail(at.error());
    Fd f(::openat(at->dir.get(), at->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.ok()) {
        if (errno == ENOENT)
            return ResolverFileState{};
        if (errno != ELOOP)
            return errnoFail(path);
        // The name is a symbolic link: its own text, never what it points at.
        char buf[4096];
        ssize_t n = ::readlinkat(at->dir.get(), at->name.c_str(), buf, sizeof buf);
        if (n < 0)
            return errnoFail(path);
        if (static_cast<size_t>(n) == sizeof buf)
            return fail(path + " : lien trop long");
        return ResolverFileState{.kind = ResolverFileState::Kind::Link,
                                 .text = std::string(buf, static_cast<size_t>(n))};
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0)
        return errnoFail(path);
    if (!S_ISREG(st.st_mode))
        return fail(path + " n'est pas un fichier ordinaire");
    auto content = readAllFd(f.get());
    if (!content)
        return fail(content.error().wrap(path));
    return ResolverFileState{.kind = ResolverFileState::Kind::File,
                             .text = std::move(*content),
                             .mode = static_cast<unsigned>(st.st_mode & 07777)};
}

Status writeResolverFile(const std::string& path, const ResolverFileState& state) {
    auto at = placeOf(path);
    if (!at)
        return fail(at.error());
    switch (state.kind) {
    case ResolverFileState::Kind::File:
        return writeFileState(*at, state.text, state.mode);
    case ResolverFileState::Kind::Link:
        return writeLinkState(*at, state.text);
    case ResolverFileState::Kind::Missing:
        if (::unlinkat(at->dir.get(), at->name.c_str(), 0) != 0 && errno != ENOENT)
            return errnoFail(path);
        return {};
    }
    return {};
}

Result<ResolverFileWatch> ResolverFileWatch::start(const std::string& path) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return errnoFail("inotify");
    ResolverFileWatch w(fd, path);
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    if (::inotify_add_watch(fd, folder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_ONLYDIR) < 0)
        return errnoFail(folder);
    w.rearm();
    return w;
}

ResolverFileWatch::ResolverFileWatch(ResolverFileWatch&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

ResolverFileWatch& ResolverFileWatch::operator=(ResolverFileWatch&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

ResolverFileWatch::~ResolverFileWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {
// Reads every pending event; whether there was one.
bool drain(int fd) {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (::read(fd, buf, sizeof buf) > 0)
        any = true;
    return any;
}
} // namespace

void ResolverFileWatch::settle() {
    for (int round = 0; round < 10 && drain(fd_); ++round) {
        pollfd p{.fd = fd_, .events = POLLIN};
        if (::poll(&p, 1, 50) <= 0)
            return;
    }
}

void ResolverFileWatch::rearm() {
    (void)drain(fd_);
    // A missing file or a link has no inode of its own to watch; the folder's watch sees what
    // comes in its place.
    (void)::inotify_add_watch(fd_, path_.c_str(),
                              IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DONT_FOLLOW);
}

} // namespace velmaro
