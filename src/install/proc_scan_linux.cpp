#include "install/proc_scan_linux.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "sys/proc_linux.h"

namespace velmaro {

std::vector<ProcInfo> otherProcesses(const std::string& exePath) {
    std::vector<ProcInfo> out;
    struct stat target {};
    const bool haveTarget = ::stat(exePath.c_str(), &target) == 0;
    const pid_t self = ::getpid(), parent = ::getppid();
    DIR* d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self || pid == parent)
            continue;
        const std::string base = "/proc/" + std::string(e->d_name);
        struct stat st {};
        ProcInfo p{static_cast<pid_t>(pid), false, {}};
        p.runsFile = haveTarget && ::stat((base + "/exe").c_str(), &st) == 0 &&
                     st.st_dev == target.st_dev && st.st_ino == target.st_ino;
        if (auto cmd = readFile(base + "/cmdline")) {
            size_t start = 0;
            for (size_t i = 0; i < cmd->size(); ++i)
                if ((*cmd)[i] == '\0') {
                    p.argv.push_back(cmd->substr(start, i - start));
                    start = i + 1;
                }
        }
        out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

void signalAndWait(pid_t pid, int sig, int waitMs) {
    if (::kill(pid, sig) != 0)
        return;
    for (int waited = 0; waited < waitMs; waited += 50) {
        // Gone, or a zombie of somebody else's that no longer runs anything.
        if (!processStartTime(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace velmaro
