/*
 * Blocks the three signals in the mask that new threads inherit, so they stay pending until a
 * detached thread takes them with sigwait and runs the action.
 */
#include "sys/termination_request.h"

#include <csignal>
#include <pthread.h>
#include <thread>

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
    // The watcher inherits this mask; sigwait needs the signals blocked, or their default action
    // would end the process.
    holdTerminationRequests();
    // Lives as long as the process and ends with it.
    std::thread([action = std::move(action)] {
        const sigset_t set = requestSignals();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0)
                action();
        }
    }).detach();
}

} // namespace velmaro
