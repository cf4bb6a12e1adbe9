// What the two implementations of sys/process.h share: path checks and error texts.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "sys/process.h"

namespace velmaro {

// The file name of a program path, for messages ("ip", "cmd.exe").
std::string programName(std::string_view path);
// Refuses an empty path (a system program that was not found) and a relative one.
Status checkProgramPath(const std::string& path);
// As checkProgramPath; also refuses what a detached program cannot have (captured output,
// standard input data: nobody is left to exchange them).
Status checkDetachedOptions(const std::string& path, const ProcessOptions& opts);
// Per platform: "/..." on Linux; "C:\...", "C:/..." or "\\server\..." on Windows.
bool isAbsoluteProgramPath(std::string_view path);
// The error of a program that did not end before its deadline (it was killed).
Error deadlineError(const std::string& path, int sysCode);

} // namespace velmaro
