#include "pipe/pipe_transport_windows.h"

#include <sddl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
DWORD remainingMs(PipeClock::time_point deadline) {
    if (deadline == PipeClock::time_point::max())
        return INFINITE;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PipeClock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
}

UniqueHandle manualEvent() {
    return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// One class of information about `token`; empty when it cannot be read.
std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    if (size == 0 || !::GetTokenInformation(token, what, buf.data(), size, &size))
        return {};
    return buf;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return ::CreateWellKnownSid(type, nullptr, known, &size) && ::EqualSid(sid, known);
}

// The end of the data as the other side causes it: it closed its end or disconnected.
bool isEndOfPipe(DWORD err) {
    return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA;
}

// One connected pipe end, client or server.
class PipeHandleStream final : public PipeStream {
public:
    PipeHandleStream(UniqueHandle pipe, UniqueHandle io, UniqueHandle abort)
        : pipe_(std::move(pipe)), io_(std::move(io)), abort_(std::move(abort)) {}

    // Closing without DisconnectNamedPipe: a reply the client has not read yet stays readable.
    ~PipeHandleStream() override = default;

    void setDeadline(PipeClock::time_point d) override { deadline_ = d; }

    Status writeAll(std::span<const char> data) override {
        while (!data.empty()) {
            if (auto d = beforeDeadline(); !d)
                return d;
            OVERLAPPED ov{};
            ov.hEvent = io_.get();
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
            if (!::WriteFile(pipe_.get(), data.data(), chunk, nullptr, &ov) &&
                ::GetLastError() != ERROR_IO_PENDING)
                return fail(lastWin32Error());
            auto n = finish(ov);
            if (!n)
                return fail(n.error());
            data = data.subspan(*n);
        }
        return {};
    }

    Result<size_t> readSome(std::span<char> buf) override {
        if (buf.empty())
            return size_t{0};
        for (;;) {
            if (auto d = beforeDeadline(); !d)
                return fail(d.error());
            OVERLAPPED ov{};
            ov.hEvent = io_.get();
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
            if (!::ReadFile(pipe_.get(), buf.data(), chunk, nullptr, &ov)) {
                DWORD err = ::GetLastError();
                if (isEndOfPipe(err))
                    return size_t{0};
                if (err != ERROR_IO_PENDING)
                    return fail(win32Error(err));
            }
            auto n = finish(ov);
            if (!n) {
                if (isEndOfPipe(static_cast<DWORD>(n.error().sysCode)))
                    return size_t{0};
                return fail(n.error());
            }
            if (*n > 0)
                return static_cast<size_t>(*n);
            // A zero-byte write of the other side is not the end of the data: read on.
        }
    }

    void abort() override { ::SetEvent(abort_.get()); }

    // The user of the client's process, as a SID text. Taken from the process rather than by
    // impersonation, which a named pipe allows only once the client has written.
    std::string peerIdentity() const override {
        UniqueHandle token = clientToken();
        if (!token)
            return {};
        auto user = tokenInformation(token.get(), TokenUser);
        if (user.empty())
            return {};
        LocalMem<LPWSTR> text;
        if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                                      text.out()))
            return {};
        return narrow(text.get());
    }

    bool peerIsAdministrator() const override {
        UniqueHandle token = clientToken();
        return token && tokenIsAdministrator(token.get());
    }

    bool peerGone() const override {
        DWORD avail = 0;
        if (::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &avail, nullptr))
            return false;
        return isEndOfPipe(::GetLastError());
    }

private:
    // The access token of the client's process, for queries only; empty when unknown.
    UniqueHandle clientToken() const {
        ULONG pid = 0;
        if (!::GetNamedPipeClientProcessId(pipe_.get(), &pid))
            return {};
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        HANDLE rawToken = nullptr;
        if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, &rawToken))
            return {};
        return UniqueHandle(rawToken);
    }

    // An operation that would complete at once still fails once the deadline has passed.
    Status beforeDeadline() const {
        if (deadline_ != PipeClock::time_point::max() && PipeClock::now() >= deadline_)
            return fail(win32Error(ERROR_TIMEOUT));
        return {};
    }

    // Waits for the operation until it completes, the deadline passes or `abort` is called; a
    // cut-short operation is cancelled and waited for, so its buffer is never written later.
    Result<DWORD> finish(OVERLAPPED& ov) {
        std::array<HANDLE, 2> events{io_.get(), abort_.get()};
        DWORD w = ::WaitForMultipleObjects(2, events.data(), FALSE, remainingMs(deadline_));
        DWORD n = 0;
        if (w == WAIT_OBJECT_0) {
            if (::GetOverlappedResult(pipe_.get(), &ov, &n, FALSE))
                return n;
            return fail(lastWin32Error());
        }
        ::CancelIoEx(pipe_.get(), &ov);
        if (::GetOverlappedResult(pipe_.get(), &ov, &n, TRUE))
            return n; // it completed before the cancellation took effect
        DWORD err = ::GetLastError();
        if (err == ERROR_OPERATION_ABORTED)
            err = w == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
        return fail(win32Error(err));
    }

    UniqueHandle pipe_, io_, abort_;
    PipeClock::time_point deadline_ = PipeClock::time_point::max();
};

Result<std::unique_ptr<PipeStream>> streamOf(UniqueHandle pipe) {
    UniqueHandle io = manualEvent(), abort = manualEvent();
    if (!io || !abort)
        return fail(lastWin32Error());
    return std::unique_ptr<PipeStream>(
        std::make_unique<PipeHandleStream>(std::move(pipe), std::move(io), std::move(abort)));
}

class NamedPipeListener final : public PipeListener {
public:
    explicit NamedPipeListener(std::wstring name)
        : name_(std::move(name)), connect_(manualEvent()), closed_(manualEvent()) {}

    Status init(const std::wstring& sddl) {
        if (!connect_ || !closed_)
            return fail(lastWin32Error());
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    sd_.out(), nullptr))
            return fail(lastWin32Error());
        // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that is taken; Wine does not enforce
        // it, so look first: any answer but "no such pipe" means someone serves it.
        if (::WaitNamedPipeW(name_.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return fail(win32Error(ERROR_ALREADY_EXISTS));
        auto first = createInstance(true);
        if (!first)
            return fail(first.error());
        next_ = std::move(*first);
        return {};
    }

    Result<std::unique_ptr<PipeStream>> accept() override {
        {
            std::lock_guard l(mu_);
            if (closing_)
                return closedNow();
            accepting_ = true;
        }
        for (;;) {
            if (!next_) {
                auto h = createInstance(false);
                if (!h)
                    return finishAccept(fail(h.error()));
                next_ = std::move(*h);
            }
            DWORD err = waitForClient();
            if (isEndOfPipe(err)) {
                // The client came and left before we saw it: serve the next one.
                ::DisconnectNamedPipe(next_.get());
                continue;
            }
            if (err != NO_ERROR && err != ERROR_OPERATION_ABORTED) {
                renewInstance();
                return finishAccept(fail(win32Error(err)));
            }
            std::lock_guard l(mu_);
            accepting_ = false;
            if (closing_ || err == ERROR_OPERATION_ABORTED)
                return closedNow();
            UniqueHandle conn = std::move(next_);
            // The next instance at once, so that a client never finds the pipe gone while
            // every instance is taken; if that fails, the next accept tries again.
            if (auto h = createInstance(false))
                next_ = std::move(*h);
            return streamOf(std::move(conn));
        }
    }

    // Once closed, no instance is left: clients find no helper at once. A running accept
    // removes the waiting instance itself as it ends.
    void close() override {
        std::lock_guard l(mu_);
        closing_ = true;
        ::SetEvent(closed_.get());
        if (!accepting_)
            next_.reset();
    }

private:
    // Callers hold `mu_`.
    std::unexpected<Error> closedNow() {
        next_.reset();
        return fail(win32Error(ERROR_OPERATION_ABORTED));
    }

    Result<std::unique_ptr<PipeStream>> finishAccept(Result<std::unique_ptr<PipeStream>> r) {
        std::lock_guard l(mu_);
        accepting_ = false;
        if (closing_)
            next_.reset();
        return r;
    }

    // After a failed wait the instance may be unusable: a fresh one takes its place, created
    // before the old one goes so that the pipe's name never lapses; failing that, the old one
    // is reset for another try.
    void renewInstance() {
        if (auto h = createInstance(false)) {
            next_ = std::move(*h);
            return;
        }
        ::DisconnectNamedPipe(next_.get());
    }

    Result<UniqueHandle> createInstance(bool first) {
        SECURITY_ATTRIBUTES sa{sizeof sa, sd_.get(), FALSE};
        DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        if (first)
            open |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        UniqueHandle h(::CreateNamedPipeW(
            name_.c_str(), open,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &sa));
        if (!h)
            return fail(lastWin32Error());
        return h;
    }

    // NO_ERROR once a client is connected to `next_`.
    DWORD waitForClient() {
        OVERLAPPED ov{};
        ov.hEvent = connect_.get();
        if (::ConnectNamedPipe(next_.get(), &ov))
            return NO_ERROR;
        DWORD err = ::GetLastError();
        if (err == ERROR_PIPE_CONNECTED)
            return NO_ERROR;
        if (err != ERROR_IO_PENDING)
            return err;
        std::array<HANDLE, 2> events{connect_.get(), closed_.get()};
        DWORD w = ::WaitForMultipleObjects(2, events.data(), FALSE, INFINITE);
        DWORD n = 0;
        if (w != WAIT_OBJECT_0) {
            ::CancelIoEx(next_.get(), &ov);
            ::GetOverlappedResult(next_.get(), &ov, &n, TRUE);
            return ERROR_OPERATION_ABORTED;
        }
        return ::GetOverlappedResult(next_.get(), &ov, &n, FALSE) ? NO_ERROR : ::GetLastError();
    }

    std::wstring name_;
    LocalMem<PSECURITY_DESCRIPTOR> sd_;
    UniqueHandle connect_, closed_, next_;
    std::mutex mu_;
    bool closing_ = false;
    bool accepting_ = false;
};
} // namespace

bool tokenIsAdministrator(HANDLE token) {
    auto user = tokenInformation(token, TokenUser);
    if (user.empty())
        return false;
    if (isWellKnown(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, WinLocalSystemSid))
        return true;
    auto groups = tokenInformation(token, TokenGroups);
    if (groups.empty())
        return false;
    const auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
    for (DWORD i = 0; i < list->GroupCount; ++i) {
        const SID_AND_ATTRIBUTES& g = list->Groups[i];
        // A filtered token lists the group as deny-only, never enabled.
        const bool enabled =
            (g.Attributes & SE_GROUP_ENABLED) && !(g.Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
        if (enabled && isWellKnown(g.Sid, WinBuiltinAdministratorsSid))
            return true;
    }
    return false;
}

namespace {
Result<UniqueHandle> openPipe(const std::wstring& name, std::chrono::milliseconds busyWait) {
    const auto giveUp = PipeClock::now() + busyWait;
    for (;;) {
        UniqueHandle h(::CreateFileW(
            name.c_str(), kPipeClientAccess, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (h)
            return h;
        DWORD err = ::GetLastError();
        if (err != ERROR_PIPE_BUSY)
            return fail(win32Error(err));
        DWORD left = remainingMs(giveUp);
        if (left == 0)
            return fail(win32Error(ERROR_SEM_TIMEOUT));
        // Returns early when an instance frees up; the pipe itself may vanish meanwhile, which
        // the next CreateFileW reports.
        ::WaitNamedPipeW(name.c_str(), left);
    }
}
} // namespace

Result<std::unique_ptr<PipeStream>> pipeDialNamed(const std::wstring& name,
                                                  std::chrono::milliseconds busyWait) {
    auto h = openPipe(name, busyWait);
    if (!h)
        return fail(h.error());
    return streamOf(std::move(*h));
}

Result<std::unique_ptr<PipeStream>> pipeDialTrusted(const std::wstring& name,
                                                    std::chrono::milliseconds busyWait,
                                                    const ServerPidSource& expectedServer) {
    auto h = openPipe(name, busyWait);
    if (!h)
        return fail(h.error());
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(h->get(), &server))
        return fail(lastWin32Error());
    auto expected = expectedServer();
    if (!expected)
        return fail(expected.error());
    // Closed before a byte is written: a stranger's server learns nothing.
    if (server != *expected)
        return fail(win32Error(ERROR_ACCESS_DENIED));
    return streamOf(std::move(*h));
}

Result<DWORD> helperServicePid() {
    ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm)
        return fail(lastWin32Error());
    ScHandle svc(::OpenServiceW(scm.get(), kHelperServiceName, SERVICE_QUERY_STATUS));
    if (!svc)
        return fail(lastWin32Error());
    SERVICE_STATUS_PROCESS st{};
    DWORD need = 0;
    if (!::QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                                sizeof st, &need))
        return fail(lastWin32Error());
    // The manager names a process only while the service has one; a pipe served while the
    // helper is stopped belongs to someone else.
    if (st.dwProcessId == 0)
        return fail(win32Error(ERROR_SERVICE_NOT_ACTIVE));
    return st.dwProcessId;
}

Result<std::unique_ptr<PipeListener>> pipeListenNamed(const std::wstring& name,
                                                      const std::wstring& sddl) {
    auto listener = std::make_unique<NamedPipeListener>(name);
    if (auto r = listener->init(sddl); !r)
        return fail(r.error());
    return std::unique_ptr<PipeListener>(std::move(listener));
}

Result<std::unique_ptr<PipeStream>> pipeDial(std::chrono::milliseconds busyWait) {
    return pipeDialTrusted(kHelperPipeName, busyWait, helperServicePid);
}

Result<std::unique_ptr<PipeListener>> pipeListen() {
    return pipeListenNamed(kHelperPipeName, kHelperPipeSddl);
}

} // namespace velmaro
