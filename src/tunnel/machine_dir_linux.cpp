#include "tunnel/machine_dir.h"

#include <cerrno>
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
