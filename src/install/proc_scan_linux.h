// The processes of this machine as /proc shows them, each held by a pidfd taken at the scan:
// signals go through it, so a process that ended in between is never mistaken for another
// that got its number.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmaro {

// A pidfd, closed with the record.
class PidFd {
public:
    PidFd() = default;
    explicit PidFd(int fd) : fd_(fd) {}
    PidFd(PidFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    PidFd& operator=(PidFd&& o) noexcept;
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    ~PidFd();
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct ProcInfo {
    pid_t pid = 0;
    uid_t uid = 0;
    bool runsFile = false; // its executable is the given file (same device and inode)
    std::string exe;       // its executable's path, when readable
    std::vector<std::string> argv;
    std::vector<std::string> env; // NAME=value
    PidFd pidfd;
};

// Every live process but this one and its parent (the process waiting for it), with whether it
// runs `exePath`. What is read of each belongs to the process its pidfd holds: one that ended
// while it was read is left out.
std::vector<ProcInfo> otherProcesses(const std::string& exePath);
// Sends `sig` through the pidfd and waits up to `waitMs` for the process to end.
void signalAndWait(const ProcInfo& p, int sig, int waitMs);

} // namespace velmaro
