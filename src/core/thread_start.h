// Starting a thread without the exception std::thread throws when the system has none to give
// (too many threads, no memory): a caller that cannot get one drops or refuses its work
// instead of ending the process.
#pragma once

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace velmaro {

// Throws std::system_error as std::thread does, also when a failure was injected below.
void checkThreadStart();

// A thread running `work`, or the error std::thread would throw.
template <class F> std::thread newThread(F&& work) {
    checkThreadStart();
    return std::thread(std::forward<F>(work));
}

// Runs `work` on a detached thread; false (and `work` dropped) when no thread could start.
[[nodiscard]] bool startDetachedThread(std::function<void()> work) noexcept;

// Tests: the next `count` thread starts made by the calling thread fail as the system would.
void failThreadStartsForTests(int count);

} // namespace velmaro
