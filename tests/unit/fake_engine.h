// An Engine that records the commands it receives and answers as told.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipe/engine.h"

namespace velmaro::test {

class FakeEngine : public Engine {
public:
    Status Apply(const TunnelParams&) override { return record("apply", applyResult); }
    Status Down() override { return record("down", downResult); }
    Status Remove() override {
        if (beforeRemove)
            beforeRemove();
        return record("remove", removeResult);
    }
    Result<EngineStats> Stats() override {
        std::lock_guard l(mu);
        calls.push_back("stats");
        return stats;
    }
    Status Up(bool persist) override {
        if (beforeUp)
            beforeUp();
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

    Status applyResult, downResult, removeResult, upResult, persistResult;
    Result<EngineStats> stats = EngineStats{};
    std::function<void()> beforeUp;     // runs in Up before it answers, e.g. to hold it
    std::function<void()> beforeRemove; // the same for Remove

private:
    Status record(const char* name, const Status& r) {
        std::lock_guard l(mu);
        calls.push_back(name);
        return r;
    }
    std::mutex mu;
    std::vector<std::string> calls;
};

} // namespace velmaro::test
