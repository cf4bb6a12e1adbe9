// Provisional engine: the helper is not reachable yet, so every command fails with the
// message users get when the helper is not running.
#include "helper/engine.h"

namespace velmaro {

namespace {
constexpr char kUnreachable[] = "Le service VELMARO VPN ne répond pas. Relancez l'application pour le réparer.";

class PipeEngine final : public Engine {
public:
    Status Apply(const TunnelParams&) override { return fail(kUnreachable); }
    Status Down() override { return fail(kUnreachable); }
    Status Remove() override { return fail(kUnreachable); }
    Result<EngineStats> Stats() override { return fail(kUnreachable); }
    Status Up(bool) override { return fail(kUnreachable); }
};
} // namespace

std::shared_ptr<Engine> pipeEngine() { return std::make_shared<PipeEngine>(); }

} // namespace velmaro
