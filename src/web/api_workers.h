// The threads that run API calls: a slow call blocks only its own request, and the number of
// calls under way has a ceiling, past which a request is refused at once instead of costing
// the process one more thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmaro {

class ApiWorkers {
public:
    // At most `most` calls at a time; a worker left idle for `idle` ends.
    explicit ApiWorkers(size_t most, std::chrono::milliseconds idle = std::chrono::seconds(10));

    // Hands `call` to an idle worker or to a new one; false when `most` calls are under way or
    // no thread could start for it (then `call` is dropped).
    [[nodiscard]] bool run(std::function<void()> call);

private:
    struct Shared {
        std::mutex mu;
        std::condition_variable wake;
        std::deque<std::function<void()>> calls;
        size_t workers = 0; // threads alive
        size_t idle = 0;    // of which waiting for a call
        size_t most = 0;
        std::chrono::milliseconds idleLimit{0};
    };
    static void work(const std::shared_ptr<Shared>& s, std::function<void()> call);

    // Shared with the workers, which are detached and may outlive this object.
    std::shared_ptr<Shared> s_;
};

} // namespace velmaro
