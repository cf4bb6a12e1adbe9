// Removes a tree without following a symbolic link anywhere in it: root runs this on folders
// that other users could have written to, and a link must never lead the removal outside.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/errno_linux.h"
#include "install/install_platform.h"

namespace velmaro {

namespace {
Status removeAt(int parent, const std::string& name);

// Every entry inside the open folder `fd`; the first failure is kept, the rest still goes.
Status emptyFolder(int fd) {
    const int listing = ::dup(fd);
    if (listing < 0)
        return fail(errnoError(errno));
    DIR* d = ::fdopendir(listing);
    if (!d) {
        const int err = errno;
        ::close(listing);
        return fail(errnoError(err));
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    Status first;
    for (const auto& name : names)
        if (auto r = removeAt(fd, name); !r && first)
            first = r;
    return first;
}

// A link, a file or anything but a folder is unlinked itself; a folder is opened without
// following a link that replaced it since, emptied, then removed.
Status removeAt(int parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status{} : fail(errnoError(errno));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
            return fail(errnoError(errno));
        return {};
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Swapped for a link or a file since: that entry itself goes.
        if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(parent, name.c_str(), 0) == 0)
            return {};
        return errno == ENOENT ? Status{} : fail(errnoError(errno));
    }
    Status emptied = emptyFolder(fd);
    ::close(fd);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return emptied ? fail(errnoError(errno)) : emptied;
    return emptied;
}
} // namespace

Status removeTree(const std::string& dir) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t cut = path.find_last_of('/');
    const std::string parent = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        return fail(errnoError(EINVAL));
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Status{} : fail(errnoError(errno));
    Status r = removeAt(fd, name);
    ::close(fd);
    return r;
}

} // namespace velmaro
