// Work that finds no thread to run on: refused or run otherwise, never the end of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/signals.h"
#include "core/task_group.h"
#include "core/thread_start.h"
#include "sys/termination_action.h"
#include "sys/termination_request.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

TEST(ThreadStart, AGroupTaskWithNoThreadIsDroppedAndTheNextRuns) {
    TaskGroup tasks;
    std::atomic<int> ran{0};
    failThreadStartsForTests(1);
    EXPECT_FALSE(tasks.spawn([&] { ran++; }));
    EXPECT_TRUE(tasks.spawn([&] { ran += 10; }));
    tasks.joinAll();
    EXPECT_EQ(ran.load(), 10);
}

// The end of the session (Windows) waits for the quit action, within a bound.
TEST(ThreadStart, TheTerminationActionRunsWithinItsBound) {
    const struct {
        const char* name;
        std::chrono::milliseconds takes;
        int failedStarts;
        bool inTime;
    } cases[] = {
        {"quick", 0ms, 0, true},
        {"slower than the bound", 400ms, 0, false},
        {"no thread: on the caller's", 50ms, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = std::make_shared<StopSignal>();
        keepTerminationAction([ran, takes = c.takes] {
            std::this_thread::sleep_for(takes);
            ran->set();
        });
        failThreadStartsForTests(c.failedStarts);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runTerminationRequest(150ms), c.inTime);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(ran->isSet(), c.inTime);
        EXPECT_LT(waited, 350ms);
        EXPECT_TRUE(ran->waitFor(2s)) << "ran in the end";
    }
    keepTerminationAction(nullptr);
    EXPECT_FALSE(runTerminationRequest(10ms)) << "no action given";
}

} // namespace
} // namespace velmaro
