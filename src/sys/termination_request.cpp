#include "sys/termination_request.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/thread_start.h"
#include "sys/termination_action.h"

namespace velmaro {

namespace {
std::mutex actionMu;
std::function<void()> registered;
} // namespace

void keepTerminationAction(std::function<void()> action) {
    std::lock_guard l(actionMu);
    registered = std::move(action);
}

bool runTerminationRequest(std::chrono::milliseconds bound) {
    std::function<void()> action;
    {
        std::lock_guard l(actionMu);
        action = registered;
    }
    if (!action)
        return false;
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    const bool started = startDetachedThread([action, done] {
        action();
        std::lock_guard l(done->mu);
        done->done = true;
        done->cv.notify_all();
    });
    if (!started) {
        action();
        return true;
    }
    std::unique_lock l(done->mu);
    return done->cv.wait_for(l, bound, [&] { return done->done; });
}

} // namespace velmaro
