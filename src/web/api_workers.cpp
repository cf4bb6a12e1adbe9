#include "web/api_workers.h"

#include "core/thread_start.h"

namespace velmaro {

ApiWorkers::ApiWorkers(size_t most, std::chrono::milliseconds idle)
    : s_(std::make_shared<Shared>()) {
    s_->most = most;
    s_->idleLimit = idle;
}

bool ApiWorkers::run(std::function<void()> call) {
    std::unique_lock l(s_->mu);
    // Calls already queued have idle workers on their way to them.
    if (s_->idle > s_->calls.size()) {
        s_->calls.push_back(std::move(call));
        s_->wake.notify_one();
        return true;
    }
    if (s_->workers >= s_->most)
        return false;
    ++s_->workers; // the new worker's place, held while it starts
    l.unlock();
    if (startDetachedThread(
            [s = s_, call = std::move(call)]() mutable { work(s, std::move(call)); }))
        return true;
    l.lock();
    --s_->workers;
    return false;
}

void ApiWorkers::work(const std::shared_ptr<Shared>& s, std::function<void()> call) {
    for (;;) {
        call();
        call = nullptr; // what the call holds goes before the worker waits again
        std::unique_lock l(s->mu);
        ++s->idle;
        if (!s->wake.wait_for(l, s->idleLimit, [&] { return !s->calls.empty(); })) {
            --s->idle;
            --s->workers;
            return;
        }
        call = std::move(s->calls.front());
        s->calls.pop_front();
        --s->idle;
    }
}

} // namespace velmaro
