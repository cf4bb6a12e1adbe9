// CreateProcessW with the application name given (no search) and a command line quoted for
// the C runtime. The child inherits only the handles of its standard streams, named in a
// handle list; our ends of its pipes are overlapped, so that one wait drains standard output
// and error and feeds standard input together, whatever order the program uses them in.
#include "sys/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cwchar>
#include <optional>

#include "core/wide_windows.h"
#include "sys/command_line.h"
#include "sys/process_common.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

namespace {
using Clock = std::chrono::steady_clock;

Error programError(const std::string& path, DWORD code) {
    return win32Error(code).wrap(programName(path));
}

// Our end of one of the child's standard streams, with its one overlapped operation. It stays
// in place while an operation is pending; closing cancels that operation and waits for it,
// so that the system never writes into freed memory.
class AsyncPipe {
public:
    AsyncPipe() = default;
    // With copying deleted the class has no moves either, so ov_ and buf_ keep the addresses given
    // to the system.
    AsyncPipe(const AsyncPipe&) = delete;
    AsyncPipe& operator=(const AsyncPipe&) = delete;
    ~AsyncPipe() { close(); }

    Status attach(UniqueHandle h) {
        // Manual reset: a wait that sees the event set leaves it set, and prepare() clears it
        // before the next operation.
        event_ = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_)
            return fail(lastWin32Error());
        // Taken only once the event exists. If creating it failed, h closes on return and the pipe
        // stays not open.
        handle_ = std::move(h);
        return {};
    }
    [[nodiscard]] bool open() const { return handle_.valid(); }
    [[nodiscard]] HANDLE event() const { return event_.get(); }
    [[nodiscard]] bool pending() const { return pending_; }

    void startRead() { start(::ReadFile(handle_.get(), buf_, sizeof buf_, nullptr, prepare())); }
    // The system reads straight from data while the write is pending, so the caller must keep the
    // bytes in place until finish() or close().
    void startWrite(std::string_view data) {
        // One operation carries at most 65536 bytes and the caller comes back for the rest: 150000
        // bytes go as 65536, 65536 and 18928 when each write completes in full.
        const auto n = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 16));
        start(::WriteFile(handle_.get(), data.data(), n, nullptr, prepare()));
    }
    // The bytes the finished operation moved; 0 when the pipe ended (it is then closed).
    DWORD finish() {
        // Cleared first, as the operation is over: the close() below then has nothing to cancel.
        // Call this only after the event was signalled, since the result is fetched without
        // waiting.
        pending_ = false;
        DWORD n = 0;
        if (!::GetOverlappedResult(handle_.get(), &ov_, &n, FALSE) || n == 0) {
            close();
            return 0;
        }
        return n;
    }
    [[nodiscard]] const char* data() const { return buf_; }
    void close() {
        if (pending_) {
            // CancelIoEx only asks for the end. The call with TRUE then blocks until the system
            // has let go of ov_ and the buffer, and both need the handle, which is why it is reset
            // last.
            DWORD n = 0;
            ::CancelIoEx(handle_.get(), &ov_);
            ::GetOverlappedResult(handle_.get(), &ov_, &n, TRUE);
            pending_ = false;
        }
        handle_.reset();
    }

private:
    OVERLAPPED* prepare() {
        // Cleared for each operation, so that no status of the previous one is left in it.
        ov_ = OVERLAPPED{};
        ov_.hEvent = event_.get();
        ::ResetEvent(event_.get());
        return &ov_;
    }
    // Completed at once or later, the event tells; anything else ends the pipe.
    void start(BOOL done) {
        if (done || ::GetLastError() == ERROR_IO_PENDING)
            pending_ = true;
        else
            close();
    }

    UniqueHandle handle_, event_;
    OVERLAPPED ov_{};
    bool pending_ = false;
    // Holds the last read until the next startRead(), so the bytes must be copied out before that.
    char buf_[4096];
};

struct PipePair {
    UniqueHandle ours;  // overlapped
    UniqueHandle child; // inheritable
};

// A named pipe, as anonymous pipes cannot be overlapped. The first-instance flag makes a name
// someone else took fail instead of connecting us to them.
Result<PipePair> makePipe(const std::string& path, bool childReads) {
    // Tells apart pipes made by this process, even within one clock tick; being atomic, it also
    // serves several threads starting programs at once.
    static std::atomic<unsigned> counter{0};
    const std::wstring name =
        L"\\\\.\\pipe\\velmaro-process-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
        std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64());
    // The direction is seen from our end: when the child reads, we only write, hence outbound.
    const DWORD direction = childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    PipePair p;
    // One instance only, and no security attributes, so our end is not inheritable. A child
    // holding a copy of it would keep its own pipe from ever reporting the end.
    p.ours = UniqueHandle(::CreateNamedPipeW(
        name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr));
    if (!p.ours)
        return fail(programError(path, ::GetLastError()));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Opening the name connects the two ends at once, so no separate wait for a client is needed.
    // This end is not overlapped, because ordinary programs read and write their standard streams
    // synchronously.
    p.child = UniqueHandle(::CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0,
                                         &inherit, OPEN_EXISTING, 0, nullptr));
    if (!p.child)
        return fail(programError(path, ::GetLastError()));
    return p;
}

// Opened for both reading and writing, so that the same call serves as an empty input or as an
// output that goes nowhere.
Result<UniqueHandle> openNul(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle h(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
    if (!h)
        return fail(programError(path, ::GetLastError()));
    return h;
}

// Our own stream for the child, as an inheritable copy; the null device when we have none.
Result<UniqueHandle> inheritableStd(const std::string& path, DWORD which) {
    // The result is null when the process has no such stream and INVALID_HANDLE_VALUE on failure.
    // Both lead to the null device, and so does a failed duplication.
    HANDLE own = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
        return UniqueHandle(copy);
    return openNul(path);
}

// Our environment with the extra entries, names compared without case as Windows does, in
// the sorted order Windows keeps environment blocks in.
std::wstring environmentBlock(const ProcessOptions& opts) {
    auto nameOf = [](std::wstring_view entry) {
        return entry.substr(0, entry.find(L'=', 1)); // "=C:=C:\dir" is named "=C:"
    };
    auto sameName = [](std::wstring_view a, std::wstring_view b) {
        return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    };
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : opts.env)
        entries.push_back(widen(name + "=" + value));
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            std::wstring_view entry(e);
            // An inherited entry gives way to an extra one of the same name: with Path=C:\a
            // inherited and PATH=C:\b given, only the second is kept.
            bool replaced = false;
            for (const auto& [name, value] : opts.env)
                replaced = replaced || sameName(nameOf(entry), widen(name));
            if (!replaced)
                entries.emplace_back(entry);
        }
        ::FreeEnvironmentStringsW(env);
    }
    // Sorted by name alone, not by the whole entry: A=1 must come before A-B=2, though the
    // character '-' sorts before '='.
    std::ranges::stable_sort(entries, [&](const std::wstring& a, const std::wstring& b) {
        std::wstring_view na = nameOf(a), nb = nameOf(b);
        return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                      static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
    });
    // Each entry ends in a null and one more null ends the block: A=1 and B=2 become A=1\0B=2\0\0.
    std::wstring block;
    for (const auto& e : entries)
        block.append(e).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

DWORD consoleFlag(WindowsConsole c) {
    switch (c) {
    case WindowsConsole::NoWindow:
        return CREATE_NO_WINDOW;
    case WindowsConsole::Detached:
        return DETACHED_PROCESS;
    case WindowsConsole::Inherit:
        break;
    }
    // No flag at all: a console child then shares our console.
    return 0;
}

// The child's ends of its streams, held by us only until the process exists. An end left empty is
// neither passed on nor put in the handle list.
struct ChildStreams {
    UniqueHandle in, out, err;
};

struct Created {
    UniqueHandle process, thread;
    DWORD pid = 0;
};

// Owns the memory of a process attribute list. get() is null when the list could not be set up,
// which create() checks before using it.
class AttributeList {
public:
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    explicit AttributeList(DWORD count) {
        // The first call is expected to fail: it only tells how many bytes the list needs. The
        // second one builds the list in storage_, which must stay in place as long as the list is
        // used.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (::InitializeProcThreadAttributeList(list, count, 0, &size))
            list_ = list;
    }
    ~AttributeList() {
        if (list_)
            ::DeleteProcThreadAttributeList(list_);
    }
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Shared by the attached and the detached start. Of opts it reads only hideWindow and env; the
// rest must already be in flags and streams. The command line comes by value because
// CreateProcessW may write into it.
Result<Created> create(const std::string& path, std::wstring commandLine,
                       const ProcessOptions& opts, DWORD flags, const ChildStreams* streams) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    if (opts.hideWindow) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = SW_HIDE;
    }
    // The attribute list keeps a pointer to this array rather than a copy, so it must stay alive
    // and unchanged until CreateProcessW returns.
    std::vector<HANDLE> inherited;
    if (streams) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = streams->in.get();
        si.StartupInfo.hStdOutput = streams->out.get();
        si.StartupInfo.hStdError = streams->err.get();
        for (const auto* h : {&streams->in, &streams->out, &streams->err})
            if (h->valid())
                inherited.push_back(h->get());
    }
    AttributeList attributes(1);
    if (!inherited.empty()) {
        if (!attributes.get() ||
            !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE),
                                         nullptr, nullptr))
            return fail(programError(path, ::GetLastError()));
        si.lpAttributeList = attributes.get();
        // The size tells the system which structure it gets, so it must agree with the extended
        // flag: the larger one with a handle list, the plain one without.
        si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        si.StartupInfo.cb = sizeof(STARTUPINFOW);
    }
    // Stays empty without extra entries. A null pointer is then passed and the child gets our
    // environment as it is.
    std::wstring env;
    if (!opts.env.empty())
        env = environmentBlock(opts);
    flags |= CREATE_UNICODE_ENVIRONMENT;
    PROCESS_INFORMATION pi{};
    // Inheritance has to be on for the handle list to work, and the list then narrows it to the
    // handles named. Without streams it is off and nothing is inherited.
    if (!::CreateProcessW(widen(path).c_str(), commandLine.data(), nullptr, nullptr,
                          inherited.empty() ? FALSE : TRUE, flags,
                          env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi))
        return fail(programError(path, ::GetLastError()));
    return Created{UniqueHandle(pi.hProcess), UniqueHandle(pi.hThread), pi.dwProcessId};
}

// One job for every program that must end with us: when this process ends, however it ends,
// the system closes the job's last handle and kills what is in it.
HANDLE endWithUsJob() {
    // Made on first use, once even with several threads, and kept open for the life of the
    // process. If setting the limit fails the job is dropped, so later callers get no job rather
    // than one that kills nothing.
    static const UniqueHandle job = [] {
        UniqueHandle j(::CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j && !::SetInformationJobObject(j.get(), JobObjectExtendedLimitInformation, &info,
                                            sizeof info))
            j.reset();
        return j;
    }();
    return job.get();
}

Status joinEndWithUsJob(const std::string& path, const Created& c) {
    HANDLE job = endWithUsJob();
    if (!job || !::AssignProcessToJobObject(job, c.process.get())) {
        // The code is read before TerminateProcess can overwrite it. Without a job the last error
        // may be from something else, so a fixed one is used. The child is ended because it would
        // otherwise stay suspended for good.
        DWORD code = job ? ::GetLastError() : ERROR_INVALID_HANDLE;
        ::TerminateProcess(c.process.get(), 1);
        return fail(programError(path, code));
    }
    return {};
}

DWORD millisecondsLeft(const std::optional<Clock::time_point>& deadline) {
    if (!deadline)
        return INFINITE;
    // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Kept one below INFINITE, so that a very distant deadline is not taken for having none.
    return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}
} // namespace

// Lives on the heap behind Process, so moving a Process leaves the pipe buffers and the input text
// where pending operations expect them.
struct Process::State {
    std::string path;
    UniqueHandle process;
    DWORD pid = 0;
    // Once set, the exit code is final and the process handle is not asked again.
    bool ended = false;
    int exitCode = -1;
    std::string stdinData; // before the pipes: a pending write reads from it
    // The part of stdinData not yet written. It points into that string, which must not change
    // while this is in use.
    std::string_view stdinLeft;
    ProgramResult collected;
    AsyncPipe in, out, err;

    // Waits up to ms for the program to end, 0 being a mere look, and stores its exit code the
    // first time it is seen ended.
    bool checkEnded(DWORD ms) {
        if (ended)
            return true;
        if (::WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0)
            return false;
        DWORD code = 0;
        ::GetExitCodeProcess(process.get(), &code);
        // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
        exitCode = static_cast<int>(code);
        ended = true;
        return true;
    }
    // TerminateProcess returns before the program is gone, so up to five seconds are spent waiting
    // for the end. A program already seen ended keeps its own exit code.
    void terminate() {
        if (ended)
            return;
        ::TerminateProcess(process.get(), 1);
        checkEnded(5000);
    }
    // Keeps one operation pending on each open pipe.
    void startIo() {
        if (in.open() && !in.pending()) {
            if (stdinLeft.empty())
                in.close(); // all written: the program sees the end of its input
            else
                in.startWrite(stdinLeft);
        }
        for (AsyncPipe* p : {&out, &err})
            if (p->open() && !p->pending())
                p->startRead();
    }
    // Finds the stream by its event. The process handle matches none of them and is left to the
    // next round of wait(), which checks for the end itself.
    void finishIo(HANDLE event) {
        if (event == in.event()) {
            DWORD n = in.finish();
            // A write may move fewer bytes than asked, so only those moved are dropped and
            // startIo() sends the rest.
            stdinLeft.remove_prefix(std::min<size_t>(n, stdinLeft.size()));
            if (n == 0)
                stdinLeft = {}; // it stopped reading
        } else if (event == out.event()) {
            // data() is the same address before and after finish(), so the order in which the
            // arguments are evaluated does not matter. At the end of the pipe finish() gives 0 and
            // nothing is added.
            collected.out.append(out.data(), out.finish());
        } else if (event == err.event()) {
            collected.err.append(err.data(), err.finish());
        }
    }
};

// Accepts C:\x, C:/x and \\server\share. C:x and \x are refused, as they depend on the current
// directory or drive.
bool isAbsoluteProgramPath(std::string_view path) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        slash(path[2]))
        return true;
    return path.size() >= 3 && slash(path[0]) && slash(path[1]);
}

Process::Process(std::unique_ptr<State> s) : s_(std::move(s)) {}
// A Process that was moved from has no State, and the methods use s_ unchecked, so it may only be
// destroyed or assigned to.
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
// The program is not ended here: pending pipe operations are cancelled and our handles go, while
// it runs on unless it is in the job.
Process::~Process() = default;

int Process::pid() const {
    return static_cast<int>(s_->pid);
}

// Moves no data: a program with more captured output than its pipe holds stays blocked, and so
// running, until wait() reads it.
bool Process::running() {
    return !s_->checkEnded(0);
}

void Process::kill() {
    s_->terminate();
}

// Each round starts the missing operations, waits for one event and handles it, until both outputs
// have ended and the program too. On a timeout or a failed wait the program is terminated and the
// output collected so far is not returned.
Result<ProgramResult> Process::wait(std::chrono::milliseconds timeout) {
    State& s = *s_;
    std::optional<Clock::time_point> deadline;
    if (timeout != kNoDeadline)
        deadline = Clock::now() + timeout;
    for (;;) {
        s.startIo();
        // Output can outlast the program, as one it started may hold the same pipe. The end of the
        // program alone therefore does not stop the loop.
        const bool outputOpen = s.out.open() || s.err.open();
        if (!outputOpen && s.checkEnded(0))
            break;
        // Never empty: after startIo() an open output has an operation pending, and with both
        // closed the process handle is added. At most three are used: the three pipes, or input
        // and process.
        HANDLE waitOn[4];
        DWORD n = 0;
        for (AsyncPipe* p : {&s.in, &s.out, &s.err})
            if (p->pending())
                waitOn[n++] = p->event();
        if (!outputOpen)
            waitOn[n++] = s.process.get(); // only its end is left to wait for
        // Checked before waiting, as a program that writes without pause keeps a pipe ready.
        const DWORD left = millisecondsLeft(deadline);
        DWORD r = left == 0 ? WAIT_TIMEOUT : ::WaitForMultipleObjects(n, waitOn, FALSE, left);
        if (r == WAIT_TIMEOUT) {
            s.terminate();
            return fail(deadlineError(s.path, WAIT_TIMEOUT));
        }
        // Anything beyond the n handles means that the wait itself failed. The code is saved
        // before terminate() makes calls that may change it.
        if (r >= WAIT_OBJECT_0 + n) {
            DWORD code = ::GetLastError();
            s.terminate();
            return fail(programError(s.path, code));
        }
        s.finishIo(waitOn[r - WAIT_OBJECT_0]);
    }
    // The program may have ended without reading all its input, leaving a write pending; this
    // cancels it.
    s.in.close();
    ProgramResult r = std::move(s.collected);
    // A moved-from result has no definite content. Once it is cleared, a second wait() returns at
    // once with the same exit code and no output.
    s.collected = {};
    r.exitCode = s.exitCode;
    return r;
}

namespace {
// The child's end goes to theirs and ours to the AsyncPipe. Nothing is read or written until
// wait() runs.
Status pipeTo(const std::string& path, AsyncPipe& ours, UniqueHandle& theirs, bool childReads) {
    auto p = makePipe(path, childReads);
    if (!p)
        return fail(p.error());
    theirs = std::move(p->child);
    return ours.attach(std::move(p->ours));
}

Status use(UniqueHandle& theirs, Result<UniqueHandle> h) {
    if (!h)
        return fail(h.error());
    theirs = std::move(*h);
    return {};
}

// The child's three streams: pipes to us where we exchange data, else the null device or
// copies of ours.
Status prepareStreams(const std::string& path, const ProcessOptions& opts, Process::State& s,
                      ChildStreams& child) {
    // Without input data the child gets the null device and not our own input, so it reads the end
    // at once.
    Status in =
        opts.stdinData.empty() ? use(child.in, openNul(path)) : pipeTo(path, s.in, child.in, true);
    if (!in)
        return in;
    switch (opts.output) {
    case Output::Capture:
        if (auto out = pipeTo(path, s.out, child.out, false); !out)
            return out;
        return pipeTo(path, s.err, child.err, false);
    case Output::Discard:
        if (auto out = use(child.out, openNul(path)); !out)
            return out;
        return use(child.err, openNul(path));
    case Output::Inherit:
        break;
    }
    // Reached only when there is input data to send: with inherited output and no data, no streams
    // are prepared at all.
    if (auto out = use(child.out, inheritableStd(path, STD_OUTPUT_HANDLE)); !out)
        return out;
    return use(child.err, inheritableStd(path, STD_ERROR_HANDLE));
}

Result<Process> startLine(const std::string& path, const std::string& commandLine,
                          const ProcessOptions& opts) {
    if (auto ok = checkProgramPath(path); !ok)
        return fail(ok.error());
    auto s = std::make_unique<Process::State>();
    s->path = path;
    s->stdinData = opts.stdinData;
    // Must view the copy in State, not opts, which the caller may drop while writes are still to
    // come.
    s->stdinLeft = s->stdinData;

    // Our copies of the child's ends close when this function returns. If we kept the writing
    // ends, the reads in wait() would never see the end of the output.
    ChildStreams child;
    const bool redirect = opts.output != Output::Inherit || !opts.stdinData.empty();
    if (redirect)
        if (auto ok = prepareStreams(path, opts, *s, child); !ok)
            return fail(ok.error());
    const DWORD flags = consoleFlag(opts.console) | (opts.endWithParent ? CREATE_SUSPENDED : 0) |
                        (opts.ownProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0);
    auto c = create(path, widen(commandLine), opts, flags, redirect ? &child : nullptr);
    if (!c)
        return fail(c.error());
    if (opts.endWithParent) {
        // Suspended until it is in the job, so that nothing it starts escapes the job.
        if (auto joined = joinEndWithUsJob(path, *c); !joined)
            return fail(joined.error());
        ::ResumeThread(c->thread.get());
    }
    s->process = std::move(c->process);
    s->pid = c->pid;
    return Process(std::move(s));
}
} // namespace

Result<Process> startProgram(const std::string& path, const std::vector<std::string>& args,
                             const ProcessOptions& opts) {
    return startLine(path, windowsCommandLine(path, args), opts);
}

// The path is quoted as the first argument and the tail follows after one space, untouched, for
// programs that split their command line in their own way.
Result<Process> startRawCommandLine(const std::string& path, std::string_view rawTail,
                                    const ProcessOptions& opts) {
    std::string line = quoteWindowsArg(path);
    if (!rawTail.empty())
        line += " " + std::string(rawTail);
    return startLine(path, line, opts);
}

// Keeps neither process handle nor pipes: everything closes on return and the caller has only the
// process id. The creation flags are fixed, so the console choice in opts plays no part.
Result<int> startDetached(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& opts) {
    if (auto ok = checkDetachedOptions(path, opts); !ok)
        return fail(ok.error());
    ChildStreams nul;
    // Only discarded output gets the null device, on all three streams. Otherwise create() gets no
    // streams and passes on no handles.
    const bool discard = opts.output == Output::Discard;
    for (auto* h : {&nul.in, &nul.out, &nul.err}) {
        if (!discard)
            break;
        auto n = openNul(path);
        if (!n)
            return fail(n.error());
        *h = std::move(*n);
    }
    auto c = create(path, widen(windowsCommandLine(path, args)), opts,
                    DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, discard ? &nul : nullptr);
    if (!c)
        return fail(c.error());
    return static_cast<int>(c->pid);
}

std::string systemProgram(std::string_view name) {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    // A value of MAX_PATH or more is the size needed, not a length written, so dir holds nothing
    // usable. An empty result stands for this and for a program that does not exist.
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::wstring path = std::wstring(dir, n) + L"\\" + widen(name);
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return narrow(path);
}

} // namespace velmaro
