#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "install/elevation_linux.h"
#include "install/install.h"
#include "install/install_messages.h"
#include "install/install_platform.h"
#include "sys/elevation.h"
#include "sys/process.h"

namespace velmaro {

bool isElevated() {
    return processElevated();
}

namespace {
constexpr auto kElevatedWait = std::chrono::minutes(3);
// pkexec's own codes: the request was dismissed, or the password was not given.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// The user who asked for the rights: pkexec and sudo name them; else this process's user.
bool callerIsThisUser() {
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* v = std::getenv(name);
        if (v && *v && std::string(v) != std::to_string(::getuid()))
            return false;
    }
    return true;
}
} // namespace

namespace {
// The process's name as the kernel keeps it (at most 15 characters of its program's name).
std::string processName(int pid) {
    auto name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name)
        return {};
    while (!name->empty() && name->back() == '\n')
        name->pop_back();
    return *name;
}

std::string kernelName(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    return (cut == std::string::npos ? path : path.substr(cut + 1)).substr(0, 15);
}
} // namespace

Result<uint32_t> runElevatedWith(const std::string& pkexec, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) {
    auto p = startProgram(pkexec, args);
    if (!p)
        return fail(p.error());
    const std::string prompting = kernelName(pkexec);
    std::optional<std::chrono::steady_clock::time_point> consented;
    while (p->running()) {
        const auto now = std::chrono::steady_clock::now();
        if (!consented) {
            const std::string name = processName(p->pid());
            if (!name.empty() && name != prompting)
                consented = now;
        } else if (now - *consented > limit) {
            p->kill();
            return fail(std::string(kElevationTimeoutText));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto done = p->wait(std::chrono::seconds(5));
    if (!done)
        return fail(std::string(kElevationTimeoutText));
    if (done->exitCode == kPkexecDismissed || done->exitCode == kPkexecNotAuthorized)
        return fail(std::string("autorisation refusée"));
    if (done->exitCode < 0)
        return fail(std::string("le programme élevé s'est arrêté sur un signal"));
    return static_cast<uint32_t>(done->exitCode);
}

Result<uint32_t> runElevated(const std::string& exePath, const std::string& params) {
    const std::string pkexec = systemProgram("pkexec");
    if (pkexec.empty())
        return fail(std::string("pkexec introuvable"));
    std::vector<std::string> args = {exePath};
    if (!params.empty())
        args.push_back(params);
    return runElevatedWith(pkexec, args, kElevatedWait);
}

// A device secret opens only for the user who sealed it, and pkexec gives the elevated copy
// neither that user's folders nor their session: those steps run in the user's own process.
bool userStepsInThisProcess() {
    return callerIsThisUser();
}

bool userStepsOutsideElevation() {
    return true;
}

} // namespace velmaro
