// Runs a system program by full path (never through a shell) and collects its output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

struct ProgramResult {
    int exitCode = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
};

// `stdinData` is written to the program's standard input, which is then closed; secrets go
// this way so that they never appear on a command line or in a file.
Result<ProgramResult> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 std::string_view stdinData = {},
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
// As runProgram, but a non-zero exit is an error carrying the program's message.
Result<std::string> runChecked(const std::string& path, const std::vector<std::string>& args,
                               std::string_view stdinData = {});

// The first of the usual places holding an executable `name`, or empty.
std::string findTool(const std::string& name);

} // namespace velmaro
