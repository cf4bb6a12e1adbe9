#include "hook.h"

#include <cerrno>
#include <cstdio>

#include "sys/process.h"

namespace velmaro::sim {

Status runHook(const std::vector<std::string>& argv) {
    if (argv.empty())
        return {};
    // Captured, then passed on to standard error: the hook must not write into the
    // simulator's standard output, which tests read.
    auto r = runProgram(argv[0], {argv.begin() + 1, argv.end()},
                        {.output = Output::Capture, .timeout = std::chrono::seconds(10)});
    if (!r) {
        if (r.error().sysCode == ETIMEDOUT)
            return fail("le programme de rappel n'a pas fini à temps");
        return fail(r.error().wrap("le programme de rappel n'a pas démarré"));
    }
    std::fwrite(r->out.data(), 1, r->out.size(), stderr);
    std::fwrite(r->err.data(), 1, r->err.size(), stderr);
    std::fflush(stderr);
    if (r->exitCode != 0)
        return fail("le programme de rappel a échoué");
    return {};
}

} // namespace velmaro::sim
