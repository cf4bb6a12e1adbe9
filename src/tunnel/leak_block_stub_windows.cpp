// Stand-in until the Filtering Platform block lands: a full tunnel cannot be protected yet.
#include "tunnel/endpoint_resolve.h"
#include "tunnel/endpoint_windows.h"
#include "tunnel/leak_block.h"

namespace velmaro {

namespace {
class NoBlocker final : public LeakBlocker {
public:
    Status apply(const LeakBlockPlan&) override {
        return fail(std::string("pare-feu indisponible"));
    }
    Status lift() override { return {}; }
    std::optional<LeakBlockPlan> current() override { return std::nullopt; }
};
} // namespace

std::shared_ptr<LeakBlocker> systemLeakBlocker() {
    return std::make_shared<NoBlocker>();
}

Result<std::vector<std::string>> resolveEndpointAddresses(const std::string& endpoint) {
    auto a = resolveEndpoint(endpoint);
    if (!a)
        return fail(a.error());
    return std::vector<std::string>{endpointText(*a)};
}

} // namespace velmaro
