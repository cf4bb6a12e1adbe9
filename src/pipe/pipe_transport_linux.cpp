// The helper pipe on Linux: a Unix stream socket, $VELMARO_RUN/helper.sock (default
// /run/velmaro-vpn/helper.sock). The folder is root's with 0755; the socket is 0666 so that
// every local user may talk to the helper, as every authenticated user may on Windows.
#include "pipe/pipe_transport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "build_settings.h"
#include "core/errno_linux.h"
#include "pipe/run_dir_linux.h"

namespace velmaro {

std::string helperRunDir() {
    const char* v = build::kTestSeams ? std::getenv("VELMARO_RUN") : nullptr;
    return (v && *v) ? v : "/run/velmaro-vpn";
}

namespace {

Result<sockaddr_un> socketAddress() {
    std::string path = helperRunDir() + "/helper.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return fail(errnoError(ENAMETOOLONG));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

int remainingMs(PipeClock::time_point deadline) {
    if (deadline == PipeClock::time_point::max())
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PipeClock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

class SocketStream final : public PipeStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override { ::close(fd_); }

    void setDeadline(PipeClock::time_point d) override { deadline_ = d; }

    Status writeAll(std::span<const char> data) override {
        while (!data.empty()) {
            if (auto w = waitFor(POLLOUT); !w)
                return w;
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return fail(errnoError(errno));
            }
            data = data.subspan(static_cast<size_t>(n));
        }
        return {};
    }

    Result<size_t> readSome(std::span<char> buf) override {
        for (;;) {
            if (auto w = waitFor(POLLIN); !w)
                return fail(w.error());
            ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno != EINTR && errno != EAGAIN)
                return fail(errnoError(errno));
        }
    }

    void abort() override { ::shutdown(fd_, SHUT_RDWR); }

    std::string peerIdentity() const override {
        auto cred = peerCredentials();
        return cred ? "uid:" + std::to_string(cred->uid) : std::string();
    }

    bool peerIsAdministrator() const override {
        auto cred = peerCredentials();
        return cred && cred->uid == 0;
    }

    // A Unix socket reports a hang-up once both directions are shut: the client closed, or
    // shut both. Its half-close after the request only makes the socket readable.
    bool peerGone() const override {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
    }

private:
    // The credentials the client had when it connected, as the kernel recorded them.
    std::optional<ucred> peerCredentials() const {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
            return std::nullopt;
        return cred;
    }

    Status waitFor(short events) {
        for (;;) {
            pollfd p{fd_, events, 0};
            int rc = ::poll(&p, 1, remainingMs(deadline_));
            if (rc > 0)
                return {};
            if (rc == 0)
                return fail(errnoError(ETIMEDOUT));
            if (errno != EINTR)
                return fail(errnoError(errno));
        }
    }

    int fd_;
    PipeClock::time_point deadline_ = PipeClock::time_point::max();
};

class SocketListener final : public PipeListener {
public:
    SocketListener(int fd, int wakeRead, int wakeWrite, std::string path)
        : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite), path_(std::move(path)) {}
    ~SocketListener() override {
        close();
        ::unlink(path_.c_str());
        ::close(fd_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
    }

    Result<std::unique_ptr<PipeStream>> accept() override {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errnoError(errno));
            }
            if (p[1].revents)
                return fail(errnoError(ECANCELED));
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0)
                return std::unique_ptr<PipeStream>(std::make_unique<SocketStream>(c));
            // A client that gave up before we accepted, or a transient shortage: go on.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EMFILE ||
                errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return fail(errnoError(errno));
        }
    }

    void close() override {
        std::call_once(closed_, [this] {
            char b = 1;
            (void)!::write(wakeWrite_, &b, 1);
        });
    }

private:
    int fd_, wakeRead_, wakeWrite_;
    std::string path_;
    std::once_flag closed_;
};

Status prepareRunDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(errnoError(errno));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errnoError(errno));
    int rc = ::geteuid() == 0 ? ::fchown(fd, 0, 0) : 0;
    if (rc == 0)
        rc = ::fchmod(fd, 0755);
    int err = errno;
    ::close(fd);
    if (rc != 0)
        return fail(errnoError(err));
    return {};
}
} // namespace

Result<std::unique_ptr<PipeStream>> pipeDial(std::chrono::milliseconds busyWait) {
    auto addr = socketAddress();
    if (!addr)
        return fail(addr.error());
    const auto giveUp = PipeClock::now() + busyWait;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return fail(errnoError(errno));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0)
            return std::unique_ptr<PipeStream>(std::make_unique<SocketStream>(fd));
        int err = errno;
        ::close(fd);
        // A full backlog is the socket's way of saying that every instance is busy.
        if (err != EAGAIN || PipeClock::now() >= giveUp)
            return fail(errnoError(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<std::unique_ptr<PipeListener>> pipeListen() {
    const std::string dir = helperRunDir();
    if (auto r = prepareRunDir(dir); !r)
        return fail(r.error());
    auto addr = socketAddress();
    if (!addr)
        return fail(addr.error());
    // A socket file that still answers belongs to a running helper: never steal it.
    if (auto other = pipeDial(std::chrono::milliseconds(0)); other)
        return fail(errnoError(EADDRINUSE));
    ::unlink(addr->sun_path);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(errnoError(errno));
    auto bail = [fd](int err) {
        ::close(fd);
        return fail(errnoError(err));
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return bail(errno);
    if (::chmod(addr->sun_path, 0666) != 0 || ::listen(fd, 128) != 0)
        return bail(errno);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return bail(errno);
    return std::unique_ptr<PipeListener>(
        std::make_unique<SocketListener>(fd, wake[0], wake[1], addr->sun_path));
}

} // namespace velmaro
