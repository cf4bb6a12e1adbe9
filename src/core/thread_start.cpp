#include "core/thread_start.h"

#include <cerrno>

namespace velmaro {

namespace {
// Per thread, so that an injection reaches only the code the injecting test calls.
thread_local int injectedFailures = 0;
} // namespace

void checkThreadStart() {
    if (injectedFailures > 0) {
        --injectedFailures;
        throw std::system_error(EAGAIN, std::generic_category(), "thread start (injected)");
    }
}

bool startDetachedThread(std::function<void()> work) noexcept {
    try {
        newThread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void failThreadStartsForTests(int count) {
    injectedFailures = count;
}

} // namespace velmaro
