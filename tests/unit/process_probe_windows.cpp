#include <windows.h>

#include "process_probe.h"
#include "sys/win_handles_windows.h"

namespace velmaro::test {

bool processAlive(int pid) {
    UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    return h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

void endProcess(int pid) {
    UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (h) {
        ::TerminateProcess(h.get(), 1);
        ::WaitForSingleObject(h.get(), 5000);
    }
}

} // namespace velmaro::test
