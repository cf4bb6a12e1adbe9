#include <cstdlib>
#include <string>
#include <unistd.h>

#include "install/install.h"
#include "install/install_messages.h"
#include "install/install_platform.h"
#include "sys/process.h"

namespace velmaro {

bool isElevated() {
    return ::geteuid() == 0;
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

Result<uint32_t> runElevated(const std::string& exePath, const std::string& params) {
    const std::string pkexec = systemProgram("pkexec");
    if (pkexec.empty())
        return fail(std::string("pkexec introuvable"));
    std::vector<std::string> args = {exePath};
    if (!params.empty())
        args.push_back(params);
    auto p = startProgram(pkexec, args);
    if (!p)
        return fail(p.error());
    auto done = p->wait(kElevatedWait);
    if (!done)
        return fail(std::string(kElevationTimeoutText));
    if (done->exitCode == kPkexecDismissed || done->exitCode == kPkexecNotAuthorized)
        return fail(std::string("autorisation refusée"));
    if (done->exitCode < 0)
        return fail(std::string("le programme élevé s'est arrêté sur un signal"));
    return static_cast<uint32_t>(done->exitCode);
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
