#include "install/proc_scan_linux.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/files.h"

namespace velmaro {

PidFd& PidFd::operator=(PidFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

PidFd::~PidFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int fd, int sig) {
    return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}

std::vector<std::string> nulSeparated(const std::string& data) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] == '\0') {
            out.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::string linkTarget(const std::string& path) {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}
} // namespace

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
        ProcInfo p;
        p.pid = static_cast<pid_t>(pid);
        // Held first: whatever is read below is this process's, provided it still lives after.
        p.pidfd = PidFd(pidfdOpen(p.pid));
        if (p.pidfd.get() < 0)
            continue;
        const std::string base = "/proc/" + std::string(e->d_name);
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0)
            continue;
        p.uid = st.st_uid;
        p.runsFile = haveTarget && ::stat((base + "/exe").c_str(), &st) == 0 &&
                     st.st_dev == target.st_dev && st.st_ino == target.st_ino;
        p.exe = linkTarget(base + "/exe");
        if (auto cmd = readFile(base + "/cmdline"))
            p.argv = nulSeparated(*cmd);
        if (auto env = readFile(base + "/environ"))
            p.env = nulSeparated(*env);
        if (!pidfdSignal(p.pidfd.get(), 0))
            continue; // ended meanwhile: its number may already be another's
        out.push_back(std::move(p));
    }
    ::closedir(d);
    return out;
}

void signalAndWait(const ProcInfo& p, int sig, int waitMs) {
    if (!pidfdSignal(p.pidfd.get(), sig))
        return;
    // A pidfd becomes readable once its process has ended.
    pollfd ended{p.pidfd.get(), POLLIN, 0};
    while (::poll(&ended, 1, waitMs) < 0 && errno == EINTR) {
    }
}

} // namespace velmaro
