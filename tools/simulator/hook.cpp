#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "hook.h"

namespace velmaro::sim {

Status runHook(const std::vector<std::string>& argv) {
    if (argv.empty())
        return {};
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        return fail("fork a échoué");
    if (pid == 0) {
        // The hook must not write into the simulator's standard output, which tests read.
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(STDERR_FILENO, STDOUT_FILENO);
        }
        close_range(3, ~0U, 0); // not the listening socket nor client connections
        execv(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0)
            return fail("waitpid a échoué");
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return fail("le programme de rappel n'a pas fini à temps");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("le programme de rappel a échoué");
    return {};
}

} // namespace velmaro::sim
