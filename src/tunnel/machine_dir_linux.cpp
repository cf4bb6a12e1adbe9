#include "tunnel/machine_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "core/errno_linux.h"

namespace velmaro {

std::string dataRoot() {
    const char* v = build::kTestSeams ? std::getenv("VELMARO_STATE") : nullptr;
    if (v && *v)
        return v;
    return "/var/lib/velmaro-vpn";
}

DataDirFacts dataDirFacts(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {.exists = true,
            .directory = S_ISDIR(st.st_mode),
            .link = S_ISLNK(st.st_mode),
            .ownerTrusted = st.st_uid == 0};
}

Status moveAside(const std::string& path) {
    for (int i = 1; i < 100; ++i) {
        const std::string aside = path + ".moved-" + std::to_string(i);
        // Never over an entry that exists: renameat2's RENAME_NOREPLACE.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return {};
        if (errno != EEXIST)
            return fail(errnoError(errno));
    }
    return fail(errnoError(EEXIST));
}

Status lockDir(const std::string& path) {
    // Through a descriptor opened without following links, so that a link planted in place
    // of the directory is never chowned or chmodded.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    auto sysFail = [](int err) { return fail(errnoError(err)); };
    if (fd < 0)
        return sysFail(errno);
    int rc = ::fchown(fd, 0, 0);
    int err = errno;
    if (rc == 0) {
        rc = ::fchmod(fd, 0700);
        err = errno;
    }
    ::close(fd);
    if (rc != 0)
        return sysFail(err);
    return {};
}

} // namespace velmaro
