#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "main/roles.h"

namespace {
std::string exePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // On Linux the service role is chosen explicitly: the helper's unit passes "--helper".
    int code = velmaro::velmaroMain(exePath(), args, false);
    // Ending the process ends every remaining task, as the roles expect.
    std::fflush(nullptr);
    std::_Exit(code);
}
