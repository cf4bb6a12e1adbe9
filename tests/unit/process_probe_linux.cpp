#include <csignal>

#include "process_probe.h"
#include "sys/proc_linux.h"

namespace velmaro::test {

bool processAlive(int pid) {
    return processStartTime(pid).has_value();
}

void endProcess(int pid) {
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

} // namespace velmaro::test
