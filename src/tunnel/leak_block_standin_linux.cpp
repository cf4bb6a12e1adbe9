// Until the Linux edition's firewall exists: no block can be put in place, and there is none
// to lift.
#include "tunnel/leak_block.h"

namespace velmaro {

namespace {
class NoLeakBlocker final : public LeakBlocker {
public:
    Status apply(const LeakBlockPlan&) override {
        return fail(std::string("blocage des fuites indisponible"));
    }
    Status lift() override { return {}; }
    std::optional<LeakBlockPlan> current() override { return std::nullopt; }
};
} // namespace

std::shared_ptr<LeakBlocker> systemLeakBlocker() {
    return std::make_shared<NoLeakBlocker>();
}

} // namespace velmaro
