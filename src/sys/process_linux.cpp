// fork and execve, with everything the child needs prepared before the fork: between the two
// only async-signal-safe calls happen, as the parent has other threads. A pipe closed on exec
// brings back the exec's error number, so that a program that cannot start is an error here.
#include "sys/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/errno_linux.h"
#include "sys/process_common.h"

extern char** environ;

namespace velmaro {

namespace {
using Clock = std::chrono::steady_clock;

Error sysError(int err, const std::string& path) {
    return errnoError(err).wrap(programName(path));
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Kept clear of 0, 1 and 2 (free when our own standard streams are closed), so that putting
// the child's streams in place cannot overwrite one of them before it is used.
Fd aboveStdio(int fd) {
    if (fd >= 0 && fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    return Fd(fd);
}

struct PipeEnds {
    Fd read, write;
};

Result<PipeEnds> makePipe(const std::string& path) {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0)
        return fail(sysError(errno, path));
    PipeEnds p{aboveStdio(fd[0]), aboveStdio(fd[1])};
    if (!p.read || !p.write)
        return fail(sysError(EMFILE, path));
    return p;
}

Result<Fd> openNull(const std::string& path) {
    Fd null = aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null)
        return fail(sysError(errno, path));
    return null;
}

// Our environment with `extra` added, entries of the same name replaced.
std::vector<std::string> environmentWith(const ProcessOptions& opts) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        bool replaced = false;
        for (const auto& [name, value] : opts.env)
            replaced = replaced ||
                       (v.starts_with(name) && v.size() > name.size() && v[name.size()] == '=');
        if (!replaced)
            env.emplace_back(v);
    }
    for (const auto& [name, value] : opts.env)
        env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& store) {
    std::vector<char*> p;
    for (auto& s : store)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The argument and environment arrays execve takes, with the strings they point into.
struct ExecVectors {
    ExecVectors(const std::string& path, const std::vector<std::string>& args,
                const ProcessOptions& opts)
        : argvStore(withProgram(path, args)), envStore(environmentWith(opts)),
          argv(pointers(argvStore)), envp(pointers(envStore)) {}
    ExecVectors(const ExecVectors&) = delete; // the pointers point into this object's strings
    ExecVectors& operator=(const ExecVectors&) = delete;
    static std::vector<std::string> withProgram(const std::string& path,
                                                const std::vector<std::string>& args) {
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::vector<std::string> argvStore, envStore;
    std::vector<char*> argv, envp;
};

// All the child needs, ready before the fork.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdio[3] = {-1, -1, -1}; // -1: keep ours
    bool endWithParent = false;
    bool ownProcessGroup = false;
    pid_t parent = 0;
    sigset_t emptyMask{};
    int report = -1; // where a failed exec writes its error number
};

[[noreturn]] void execChild(const ChildPlan& p) {
    if (p.ownProcessGroup)
        ::setpgid(0, 0);
    if (p.endWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != p.parent) // it ended before the signal was armed
            ::_exit(1);
    }
    // Our blocked signals (the helper's stop signals) are not the program's, nor is our
    // ignoring of SIGPIPE, which would otherwise survive the exec.
    ::sigprocmask(SIG_SETMASK, &p.emptyMask, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);
    for (int i = 0; i < 3; ++i) {
        if (p.stdio[i] < 0)
            continue;
        if (::dup2(p.stdio[i], i) < 0)
            ::_exit(127);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(p.path, p.argv, p.envp);
    int err = errno;
    (void)!::write(p.report, &err, sizeof err);
    ::_exit(127);
}

// The child's end of each standard stream, and ours.
struct Streams {
    Fd childIn, childOut, childErr, null;
    Fd in, out, err;
};

Result<Streams> makeStreams(const std::string& path, const ProcessOptions& opts) {
    Streams s;
    auto null = openNull(path);
    if (!null)
        return fail(null.error());
    s.null = std::move(*null);
    if (!opts.stdinData.empty()) {
        auto p = makePipe(path);
        if (!p)
            return fail(p.error());
        s.childIn = std::move(p->read);
        s.in = std::move(p->write);
    }
    if (opts.output == Output::Capture) {
        auto o = makePipe(path);
        if (!o)
            return fail(o.error());
        auto e = makePipe(path);
        if (!e)
            return fail(e.error());
        s.childOut = std::move(o->write);
        s.out = std::move(o->read);
        s.childErr = std::move(e->write);
        s.err = std::move(e->read);
    }
    return s;
}

int childStream(const Fd& own, const Fd& null, bool useNull) {
    if (own)
        return own.get();
    return useNull ? null.get() : -1;
}

// A write that cannot raise SIGPIPE in this process when the program has gone: the signal is
// blocked for this thread and, if the write raised it, taken back.
ssize_t writeQuietly(int fd, std::string_view data) {
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t w = ::write(fd, data.data(), data.size());
    int err = errno;
    if (w < 0 && err == EPIPE && !alreadyPending) {
        timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return w;
}

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

struct Process::State {
    std::string path;
    pid_t pid = -1;
    bool reaped = false;
    int exitCode = -1;
    Fd pidfd;
    Fd in, out, err;
    std::string stdinData;
    std::string_view stdinLeft;
    ProgramResult collected;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (pid <= 0 || tryReap())
            return;
        // Still running: it is left to run, and reaped when it ends so that it leaves no zombie.
        std::thread([p = pid] {
            while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    bool tryReap() {
        if (reaped)
            return true;
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            reaped = true;
            exitCode = r == pid ? exitCodeOf(status) : -1;
            pidfd.reset();
        }
        return reaped;
    }
    void killAndReap() {
        if (reaped)
            return;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
        exitCode = exitCodeOf(status);
        pidfd.reset();
    }
    void writeInput() {
        ssize_t w = writeQuietly(in.get(), stdinLeft);
        if (w > 0)
            stdinLeft.remove_prefix(static_cast<size_t>(w));
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            stdinLeft = {}; // it stopped reading
        if (stdinLeft.empty())
            in.reset();
    }
    void readOutput(Fd& fd, std::string& into) {
        char buf[4096];
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got > 0)
            into.append(buf, static_cast<size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            fd.reset();
    }
};

bool isAbsoluteProgramPath(std::string_view path) {
    return path.starts_with('/');
}

Process::Process(std::unique_ptr<State> s) : s_(std::move(s)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Process::~Process() = default;

int Process::pid() const {
    return s_->pid;
}

bool Process::running() {
    return !s_->tryReap();
}

void Process::kill() {
    s_->killAndReap();
}

Result<ProgramResult> Process::wait(std::chrono::milliseconds timeout) {
    State& s = *s_;
    std::optional<Clock::time_point> deadline;
    if (timeout != kNoDeadline)
        deadline = Clock::now() + timeout;
    for (;;) {
        const bool outputOpen = s.out || s.err;
        if (!outputOpen && s.tryReap())
            break;
        int slice = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                s.killAndReap();
                return fail(deadlineError(s.path, ETIMEDOUT));
            }
            slice = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        pollfd p[4];
        nfds_t n = 0;
        if (s.in)
            p[n++] = {s.in.get(), POLLOUT, 0};
        if (s.out)
            p[n++] = {s.out.get(), POLLIN, 0};
        if (s.err)
            p[n++] = {s.err.get(), POLLIN, 0};
        if (!outputOpen) {
            // Only its end is left to wait for.
            if (s.pidfd)
                p[n++] = {s.pidfd.get(), POLLIN, 0};
            else
                slice = slice < 0 ? 10 : std::min(slice, 10);
        }
        if (::poll(p, n, slice) < 0 && errno != EINTR) {
            int err = errno;
            s.killAndReap();
            return fail(sysError(err, s.path));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!p[i].revents)
                continue;
            if (s.in && p[i].fd == s.in.get())
                s.writeInput();
            else if (s.out && p[i].fd == s.out.get())
                s.readOutput(s.out, s.collected.out);
            else if (s.err && p[i].fd == s.err.get())
                s.readOutput(s.err, s.collected.err);
        }
    }
    s.in.reset();
    ProgramResult r = std::move(s.collected);
    s.collected = {};
    r.exitCode = s.exitCode;
    return r;
}

Result<Process> startProgram(const std::string& path, const std::vector<std::string>& args,
                             const ProcessOptions& opts) {
    if (auto ok = checkProgramPath(path); !ok)
        return fail(ok.error());
    ExecVectors exec(path, args, opts);

    auto streams = makeStreams(path, opts);
    if (!streams)
        return fail(streams.error());
    auto report = makePipe(path);
    if (!report)
        return fail(report.error());

    const bool discard = opts.output == Output::Discard;
    ChildPlan plan{.path = path.c_str(),
                   .argv = exec.argv.data(),
                   .envp = exec.envp.data(),
                   .stdio = {childStream(streams->childIn, streams->null, true),
                             childStream(streams->childOut, streams->null, discard),
                             childStream(streams->childErr, streams->null, discard)},
                   .endWithParent = opts.endWithParent,
                   .ownProcessGroup = opts.ownProcessGroup,
                   .parent = ::getpid(),
                   .report = report->write.get()};
    sigemptyset(&plan.emptyMask);

    pid_t pid = ::fork();
    if (pid < 0)
        return fail(sysError(errno, path));
    if (pid == 0)
        execChild(plan);
    if (opts.ownProcessGroup)
        ::setpgid(pid, pid); // also here, so the group exists when we return

    report->write.reset();
    int execErr = 0;
    ssize_t got;
    while ((got = ::read(report->read.get(), &execErr, sizeof execErr)) < 0 && errno == EINTR) {
    }
    if (got == sizeof execErr) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(sysError(execErr, path));
    }

    auto s = std::make_unique<Process::State>();
    s->path = path;
    s->pid = pid;
    // None on old kernels: waiting then polls for the end instead.
    s->pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    s->in = std::move(streams->in);
    s->out = std::move(streams->out);
    s->err = std::move(streams->err);
    s->stdinData = opts.stdinData;
    s->stdinLeft = s->stdinData;
    if (s->in)
        ::fcntl(s->in.get(), F_SETFL, O_NONBLOCK);
    return Process(std::move(s));
}

// A first child makes a new session and forks the program, then ends at once: the program is
// nobody's child here and lives on when we stop. The pipe brings back its pid, then either
// nothing (the exec happened) or the exec's error number.
Result<int> startDetached(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& opts) {
    if (auto ok = checkDetachedOptions(path, opts); !ok)
        return fail(ok.error());
    ExecVectors exec(path, args, opts);
    auto null = openNull(path);
    if (!null)
        return fail(null.error());
    auto report = makePipe(path);
    if (!report)
        return fail(report.error());

    const int output = opts.output == Output::Discard ? null->get() : -1;
    ChildPlan plan{.path = path.c_str(),
                   .argv = exec.argv.data(),
                   .envp = exec.envp.data(),
                   .stdio = {null->get(), output, output},
                   .report = report->write.get()};
    sigemptyset(&plan.emptyMask);

    pid_t first = ::fork();
    if (first < 0)
        return fail(sysError(errno, path));
    if (first == 0) {
        ::setsid();
        pid_t program = ::fork();
        if (program != 0) {
            (void)!::write(plan.report, &program, sizeof program);
            ::_exit(0);
        }
        execChild(plan);
    }
    report->write.reset();
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t program = -1;
    int execErr = 0;
    const int fd = report->read.get();
    bool gotPid = ::read(fd, &program, sizeof program) == sizeof program;
    // The end of the pipe comes with the exec; an error number before it means none happened.
    bool execFailed = gotPid && ::read(fd, &execErr, sizeof execErr) == sizeof execErr;
    if (!gotPid || program <= 0)
        return fail(sysError(ECHILD, path));
    if (execFailed)
        return fail(sysError(execErr, path));
    return static_cast<int>(program);
}

Result<Process> startRawCommandLine(const std::string& path, std::string_view,
                                    const ProcessOptions&) {
    return fail("ligne de commande brute : propre à Windows, refusée ici (" + programName(path) +
                ")");
}

std::string systemProgram(std::string_view name) {
    for (const char* dir :
         {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + std::string(name);
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

} // namespace velmaro
