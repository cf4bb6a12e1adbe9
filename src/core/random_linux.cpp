#include "core/random.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace velmaro {

Status randomBytes(void* out, size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Error e(std::strerror(errno));
            e.sysCode = errno;
            return fail(e);
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return {};
}

} // namespace velmaro
