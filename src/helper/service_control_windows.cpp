// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/service_control.h"

namespace velmaro {

namespace {
class Unavailable final : public ServiceControl {
public:
    Result<std::unique_ptr<ServiceManager>> connect() override {
        return fail(std::string("gestionnaire de services indisponible"));
    }
};
} // namespace

std::shared_ptr<ServiceControl> systemServiceControl() {
    return std::make_shared<Unavailable>();
}

} // namespace velmaro
