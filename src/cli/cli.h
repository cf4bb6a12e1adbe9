// The "velmaro" command line: parses the arguments, drives the interface and prints the
// outcome; returns the exit code (the table of `kUsage`).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velmaro {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,      // the operation failed or was refused; its message is printed
    kExitUsage = 2,       // an unknown command, option or value
    kExitNotPaired = 3,   // the device is not paired
    kExitUnreachable = 4, // the interface did not answer and could not be started
};

extern const char kUsage[];

struct CliContext {
    std::string dataDir; // the user's data folder, where ui.addr lies
    std::string program; // the interface program, started when none runs
    std::ostream& out;
    std::ostream& err;
};

int runCli(const std::vector<std::string>& args, const CliContext& ctx);

// The program's main: the user's data folder, the interface program beside this one, and the
// standard streams; gives the exit code.
int runCliMain(const std::vector<std::string>& args);

} // namespace velmaro
