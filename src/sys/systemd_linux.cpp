/*
 * Looks for systemd's runtime directory, then checks that process 1's command name starts with
 * "systemd"; an unreadable name gives false.
 */
#include "sys/systemd_linux.h"

#include <sys/stat.h>

#include "core/files.h"

namespace velmaro {

bool systemdIsInit() {
    struct stat st {};
    if (::stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    auto comm = readFile("/proc/1/comm");
    return comm && comm->starts_with("systemd");
}

} // namespace velmaro
