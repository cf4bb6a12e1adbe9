// Running other programs: always by full path with an argument list, never through a shell
// and never looked up on PATH. Three forms: run and wait (runProgram), start and keep a handle
// (startProgram), and start fully detached (startDetached) for processes that must outlive us.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace velmaro {

// Where the program's standard output and error go. Standard input is never ours: it is a
// pipe carrying `stdinData`, or the null device.
enum class Output {
    Inherit, // ours
    Capture, // collected into ProgramResult (exchanged while waiting)
    Discard, // the null device
};

// The console a Windows program gets; ignored on Linux.
enum class WindowsConsole {
    Inherit,  // ours, if we have one
    NoWindow, // CREATE_NO_WINDOW: a console without a window
    Detached, // DETACHED_PROCESS: no console at all
};

struct ProcessOptions {
    Output output = Output::Inherit;
    // Written to standard input, which is then closed. Secrets go this way, so that they never
    // appear on a command line or in a file.
    std::string stdinData;
    // Added to our environment, replacing entries of the same name.
    std::vector<std::pair<std::string, std::string>> env;
    bool hideWindow = false; // Windows: STARTF_USESHOWWINDOW with SW_HIDE
    WindowsConsole console = WindowsConsole::Inherit;
    // The program ends when this process ends, even when it is killed (Linux: parent-death
    // signal SIGTERM; Windows: a job object closed with the process).
    bool endWithParent = false;
    // Linux: the program leads a process group of its own, so that it can be ended together
    // with every process it starts (a browser's helpers). Windows: CREATE_NEW_PROCESS_GROUP.
    bool ownProcessGroup = false;
    // runProgram's deadline; past it the program is killed and the run is an error.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

struct ProgramResult {
    int exitCode = -1; // -1 when killed by a signal (Linux)
    std::string out;   // with Output::Capture only
    std::string err;
};

inline constexpr std::chrono::milliseconds kNoDeadline = std::chrono::milliseconds::max();

// A started program. Destroying the handle neither waits for it nor kills it; on Linux the
// process is reaped once it ends.
class Process {
public:
    struct State;
    explicit Process(std::unique_ptr<State> s);
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    [[nodiscard]] int pid() const;
    // False once it has ended (a check that does not block).
    bool running();
    // Waits for its end, meanwhile writing its standard input and collecting its output. Past
    // `timeout` it is killed and that is an error. Once ended, gives the same exit code again.
    Result<ProgramResult> wait(std::chrono::milliseconds timeout);
    // Kills it and waits for its end.
    void kill();

private:
    std::unique_ptr<State> s_;
};

// `path` must be absolute; an empty one (a systemProgram that was not found) is an error too.
Result<Process> startProgram(const std::string& path, const std::vector<std::string>& args,
                             const ProcessOptions& opts = {});
Result<ProgramResult> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 const ProcessOptions& opts = {});
// As runProgram with the output captured; a non-zero exit is an error carrying the program's
// message (standard error, else standard output).
Result<std::string> runChecked(const std::string& path, const std::vector<std::string>& args,
                               ProcessOptions opts = {});

// A process that is nobody's child and outlives us: Linux, a session of its own after a double
// fork; Windows, DETACHED_PROCESS in a new process group. It gets none of our input, and its
// output is ours or discarded (nobody is left to capture it). Gives its process id once it has
// started; a failure to start the program is an error. endWithParent does not apply.
Result<int> startDetached(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& opts = {});

// Windows only: `rawTail` follows the quoted program path as it is, for cmd.exe, whose parser
// does not undo the C runtime's quoting (quote paths for it with cmdQuotedPath). On Linux this
// is an error.
Result<Process> startRawCommandLine(const std::string& path, std::string_view rawTail,
                                    const ProcessOptions& opts = {});

// The full path of a system program, or empty when it is not there. Windows: in the system
// directory. Linux: the first of /usr/sbin, /usr/bin, /sbin, /bin, /usr/local/sbin,
// /usr/local/bin; never PATH, which the user controls.
std::string systemProgram(std::string_view name);

} // namespace velmaro
