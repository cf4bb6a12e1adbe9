#include "web/closing_notice.h"

#include <thread>

namespace velmaro {

void ClosingNotice::begin() {
    std::lock_guard l(mu_);
    begun_ = true;
}

void ClosingNotice::mark(nlohmann::json& state) {
    std::lock_guard l(mu_);
    lastAsked_ = Clock::now();
    if (!begun_)
        return;
    state["closing"] = true;
    told_ = true;
    seen_.notify_all();
}

void ClosingNotice::awaitPage(std::chrono::milliseconds least, std::chrono::milliseconds most) {
    const auto start = Clock::now();
    {
        std::unique_lock l(mu_);
        const bool pageOpen = lastAsked_ && start - *lastAsked_ < kPolledLately;
        if (pageOpen)
            seen_.wait_until(l, start + most, [&] { return told_; });
    }
    // The answer handed on still has to be written by the server's thread.
    std::this_thread::sleep_until(
        std::max(Clock::now() + std::chrono::milliseconds(100), start + least));
}

} // namespace velmaro
