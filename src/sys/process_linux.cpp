#include "sys/exec_linux.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmaro {

namespace {
Error sysError(int err, const std::string& what) {
    Error e(what + " : " + std::strerror(err));
    e.sysCode = err;
    return e;
}

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
};

std::string baseName(const std::string& p) {
    return p.substr(p.find_last_of('/') + 1);
}
} // namespace

std::string findTool(const std::string& name) {
    for (const char* dir :
         {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

Result<ProgramResult> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 std::string_view stdinData, std::chrono::milliseconds timeout) {
    Pipe in, out, err;
    if (::pipe2(in.fd, O_CLOEXEC) || ::pipe2(out.fd, O_CLOEXEC) || ::pipe2(err.fd, O_CLOEXEC))
        return fail(sysError(errno, baseName(path)));

    std::vector<std::string> argvStore{path};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return fail(sysError(rc, baseName(path)));
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    ProgramResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    if (stdinData.empty())
        in.closeEnd(1);
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd p[3];
        int n = 0;
        if (in.fd[1] >= 0)
            p[n++] = {in.fd[1], POLLOUT, 0};
        if (out.fd[0] >= 0)
            p[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0)
            p[n++] = {err.fd[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        int prc = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (prc < 0 && errno == EINTR)
            continue;
        for (int i = 0; i < n; ++i) {
            if (!p[i].revents)
                continue;
            if (p[i].fd == in.fd[1]) {
                ssize_t w = ::write(in.fd[1], stdinData.data(), stdinData.size());
                if (w > 0)
                    stdinData.remove_prefix(static_cast<size_t>(w));
                if (w < 0 && errno != EAGAIN && errno != EINTR)
                    stdinData = {};
                if (stdinData.empty())
                    in.closeEnd(1);
                continue;
            }
            char buf[4096];
            ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            bool isOut = p[i].fd == out.fd[0];
            if (got > 0)
                (isOut ? r.out : r.err).append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                (isOut ? out : err).closeEnd(0);
        }
    }
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return fail(sysError(ETIMEDOUT, baseName(path)));
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result<std::string> runChecked(const std::string& path, const std::vector<std::string>& args,
                               std::string_view stdinData) {
    if (path.empty())
        return fail(std::string("programme système introuvable"));
    auto r = runProgram(path, args, stdinData);
    if (!r)
        return fail(r.error());
    if (r->exitCode != 0) {
        std::string msg = r->err.empty() ? r->out : r->err;
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
            msg.pop_back();
        return fail(baseName(path) + " : " + (msg.empty() ? "échec" : msg));
    }
    return r->out;
}

} // namespace velmaro
