// Threads that belong to one owner: started on demand, joined when the owner goes away, so
// that no task outlives the object it works on.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/thread_start.h"

namespace velmaro {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { joinAll(); }

    // Runs `work` on a thread of its own; false, with `work` dropped, when the system gives no
    // thread. Finished threads are joined here, so a group that starts a task every few
    // seconds for days keeps only the running ones.
    bool spawn(std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mu_);
        reapLocked();
        try {
            tasks_.push_back({newThread([work = std::move(work), done] {
                                  work();
                                  done->store(true);
                              }),
                              done});
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Waits for every task, including those started meanwhile by running tasks.
    void joinAll() {
        for (;;) {
            std::list<Task> taken;
            {
                std::lock_guard lock(mu_);
                taken.swap(tasks_);
            }
            if (taken.empty())
                return;
            for (auto& t : taken) {
                if (t.thread.get_id() == std::this_thread::get_id())
                    t.thread.detach(); // a task cannot wait for itself
                else if (t.thread.joinable())
                    t.thread.join();
            }
        }
    }

    [[nodiscard]] size_t running() {
        std::lock_guard lock(mu_);
        reapLocked();
        return tasks_.size();
    }

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reapLocked() {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mu_;
    std::list<Task> tasks_;
};

} // namespace velmaro
