// The processes of this machine as /proc shows them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmaro {

struct ProcInfo {
    pid_t pid;
    bool runsFile; // its executable is the given file (same device and inode)
    std::vector<std::string> argv;
};

// Every process but this one and its parent (the process waiting for it), with whether it
// runs `exePath`.
std::vector<ProcInfo> otherProcesses(const std::string& exePath);
// Sends `sig` and waits up to `waitMs` for the process to end.
void signalAndWait(pid_t pid, int sig, int waitMs);

} // namespace velmaro
