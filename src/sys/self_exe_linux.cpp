/*
 * Reads the link /proc/self/exe into a 4096-byte buffer; readlink cuts longer paths silently, so a
 * full buffer counts as ENAMETOOLONG.
 */
#include "sys/self_exe.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velmaro {

Result<std::string> selfExePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
        Error e(std::strerror(n < 0 ? errno : ENAMETOOLONG));
        e.sysCode = n < 0 ? errno : ENAMETOOLONG;
        return fail(e);
    }
    buf.resize(static_cast<size_t>(n));
    return buf;
}

} // namespace velmaro
