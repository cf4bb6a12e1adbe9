#include "sys/termination_request.h"

#include <csignal>
#include <pthread.h>

#include "core/thread_start.h"
#include "sys/termination_action.h"

namespace velmaro {

namespace {
sigset_t requestSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void holdTerminationRequests() {
    const sigset_t set = requestSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void onTerminationRequest(std::function<void()> action) {
    holdTerminationRequests();
    keepTerminationAction(action);
    // Lives as long as the process and ends with it. Without it the requests stay held: the
    // process then ends only through its own quit action (or SIGKILL).
    (void)startDetachedThread([action = std::move(action)] {
        const sigset_t set = requestSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0)
                action();
        }
    });
}

} // namespace velmaro
