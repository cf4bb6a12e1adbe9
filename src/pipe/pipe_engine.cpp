// The Engine of the interface process: every operation is one request to the helper.
#include "pipe/engine.h"
#include "pipe/pipe_client.h"

namespace velmaro {

namespace {
class PipeEngine final : public Engine {
public:
    explicit PipeEngine(PipeDialer dial) : dial_(std::move(dial)) {}

    Status Apply(const TunnelParams& p) override {
        // Invalid parameters never reach the helper.
        if (auto v = p.Validate(); !v)
            return v;
        return call("apply", p, false);
    }
    Status Down() override { return call("down", std::nullopt, false); }
    Status Remove() override { return call("remove", std::nullopt, false); }
    Status Up(bool persist) override { return call("up", std::nullopt, persist); }
    Status Persist(bool persist) override { return call("persist", std::nullopt, persist); }
    Result<EngineStats> Stats() override {
        auto r = pipeCallWith(dial_, "stats", std::nullopt, false);
        if (!r)
            return fail(r.error());
        return r->Stats.value_or(EngineStats{});
    }

private:
    Status call(const std::string& cmd, const std::optional<TunnelParams>& p, bool persist) {
        auto r = pipeCallWith(dial_, cmd, p, persist);
        if (!r)
            return fail(r.error());
        return {};
    }

    PipeDialer dial_;
};
} // namespace

std::shared_ptr<Engine> pipeEngineWith(PipeDialer dial) {
    return std::make_shared<PipeEngine>(std::move(dial));
}

std::shared_ptr<Engine> pipeEngine() {
    return pipeEngineWith(pipeDial);
}

} // namespace velmaro
