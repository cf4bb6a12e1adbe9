#include "scheduler.h"

namespace velmaro::sim {

Scheduler::Scheduler() : worker_([this] { run(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void Scheduler::at(Clock::time_point when, std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        tasks_.emplace(when, std::move(task));
    }
    wake_.notify_all();
}

void Scheduler::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (first->first > Clock::now()) {
            wake_.wait_until(lock, first->first);
            continue;
        }
        auto task = std::move(first->second);
        tasks_.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace velmaro::sim
