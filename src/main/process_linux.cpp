#include "main/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmaro {

void cmdStart(const std::string& exe, const std::string& arg) {
    if (exe.empty())
        return;
    std::string e = exe, a = arg;
    char* argv[] = {e.data(), a.empty() ? nullptr : a.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the started copy outlives us and takes no signal meant for our group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (posix_spawn(&pid, e.c_str(), nullptr, &attr, argv, environ) == 0)
        ::waitpid(pid, nullptr, WNOHANG);
    posix_spawnattr_destroy(&attr);
}

} // namespace velmaro
