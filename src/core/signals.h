// The App's two signals: a wake-up with room for one pending wake-up, and a one-shot stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmaro {

class StopSignal {
public:
    void set() {
        {
            std::lock_guard l(mu_);
            set_ = true;
        }
        cv_.notify_all();
    }
    [[nodiscard]] bool isSet() const {
        std::lock_guard l(mu_);
        return set_;
    }
    void wait() {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return set_; });
    }
    // True when the signal was set before the time ran out.
    template <class Rep, class Period> bool waitFor(std::chrono::duration<Rep, Period> d) {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, d, [&] { return set_; });
    }
    template <class Clock, class Duration>
    bool waitUntil(std::chrono::time_point<Clock, Duration> t) {
        std::unique_lock l(mu_);
        return cv_.wait_until(l, t, [&] { return set_; });
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
};

class WakeSignal {
public:
    // Never blocks; a wake-up already pending absorbs this one.
    void trySend() {
        {
            std::lock_guard l(mu_);
            pending_ = true;
        }
        cv_.notify_one();
    }
    // Waits for a wake-up, the stop signal being checked by the caller; consumes it.
    template <class Rep, class Period> bool waitFor(std::chrono::duration<Rep, Period> d) {
        std::unique_lock l(mu_);
        bool woke = cv_.wait_for(l, d, [&] { return pending_; });
        pending_ = false;
        return woke;
    }
    template <class Clock, class Duration>
    bool waitUntil(std::chrono::time_point<Clock, Duration> t) {
        std::unique_lock l(mu_);
        bool woke = cv_.wait_until(l, t, [&] { return pending_; });
        pending_ = false;
        return woke;
    }
    [[nodiscard]] bool pending() const {
        std::lock_guard l(mu_);
        return pending_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool pending_ = false;
};

} // namespace velmaro
