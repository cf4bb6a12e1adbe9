// Provisional transport: the account service is not reached yet.
#include "account/client.h"

#include <cstdlib>

#include "build_settings.h"

namespace velmaro {

std::shared_ptr<const Client> newClient(const std::string& token) {
    auto c = std::make_shared<Client>();
    const char* override = std::getenv("VELMARO_API");
    c->Base = (override && *override) ? override
                                      : std::string("https://") + build::kAccountHost + "/api/vpn_app.php";
    c->Token = token;
    return c;
}

Result<nlohmann::json> Client::call(const std::string&, const Members&) const {
    return fail("Impossible de joindre VELMARO. Vérifiez votre connexion.");
}

} // namespace velmaro
