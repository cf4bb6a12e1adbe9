// An Engine that records the commands it receives and answers as told. Set `oneAtATime` and
// it also behaves as the helper does: one command at a time, each taking `commandTime`, with
// a tunnel of its own that "up" starts and "down" or "remove" stop, and that "stats" reports.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipe/engine.h"

namespace velmaro::test {

class FakeEngine : public Engine {
public:
    Status Apply(const TunnelParams&) override {
        Turn turn(*this, "apply");
        return record("apply", applyResult);
    }
    Status Down() override {
        Turn turn(*this, "down");
        tunnel = false;
        return record("down", downResult);
    }
    Status Remove() override {
        Turn turn(*this, "remove");
        if (beforeRemove)
            beforeRemove();
        tunnel = false;
        return record("remove", removeResult);
    }
    Result<EngineStats> Stats() override {
        Turn turn(*this, "stats");
        if (beforeStats)
            beforeStats();
        std::lock_guard l(mu);
        calls.push_back("stats");
        if (oneAtATime && stats)
            return EngineStats{.Up = tunnel};
        return stats;
    }
    Status Up(bool persist) override {
        Turn turn(*this, "up");
        if (beforeUp)
            beforeUp();
        if (upResult)
            tunnel = true;
        return record(persist ? "up persist" : "up", upResult);
    }
    Status Persist(bool persist) override {
        return record(persist ? "persist on" : "persist off", persistResult);
    }

    // For tests whose loops query the engine meanwhile.
    void setStats(Result<EngineStats> s) {
        std::lock_guard l(mu);
        stats = std::move(s);
    }
    // The commands received, without the statistics queries of the loops.
    std::vector<std::string> commandsSoFar() {
        std::lock_guard l(mu);
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c != "stats")
                out.push_back(c);
        return out;
    }

    std::vector<std::string> callsSoFar() {
        std::lock_guard l(mu);
        return calls;
    }
    // Waits until the command `name` has begun (it may still be waiting for its turn).
    void awaitBegun(const std::string& name) {
        std::unique_lock l(mu);
        begunCv.wait(l, [&] { return std::find(begun.begin(), begun.end(), name) != begun.end(); });
    }
    // The stand-in helper's tunnel.
    bool tunnelRunning() const { return tunnel; }

    Status applyResult, downResult, removeResult, upResult, persistResult;
    Result<EngineStats> stats = EngineStats{};
    std::function<void()> beforeUp;     // runs in Up before it answers, e.g. to hold it
    std::function<void()> beforeRemove; // the same for Remove
    std::function<void()> beforeStats;  // and for Stats
    bool oneAtATime = false;
    std::chrono::milliseconds commandTime{0};

private:
    // One command's run on the stand-in helper; nothing when `oneAtATime` is off.
    class Turn {
    public:
        Turn(FakeEngine& e, const char* name) : e_(e) {
            {
                std::lock_guard l(e_.mu);
                e_.begun.push_back(name);
            }
            e_.begunCv.notify_all();
            if (!e_.oneAtATime)
                return;
            lock_ = std::unique_lock(e_.helper);
            std::this_thread::sleep_for(e_.commandTime);
        }

    private:
        FakeEngine& e_;
        std::unique_lock<std::mutex> lock_;
    };

    Status record(const char* name, const Status& r) {
        std::lock_guard l(mu);
        calls.push_back(name);
        return r;
    }
    std::mutex mu;
    std::vector<std::string> calls;
    std::vector<std::string> begun;
    std::condition_variable begunCv;
    std::mutex helper; // the stand-in helper's one command at a time
    std::atomic<bool> tunnel{false};
};

} // namespace velmaro::test
