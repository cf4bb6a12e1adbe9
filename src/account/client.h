// The account service client: one JSON POST per call, every failure a French text.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "account/api_types.h"
#include "core/error.h"

namespace velmaro {

using Members = std::map<std::string, std::string>;

class Client {
public:
    std::string Base;
    std::string Token;

    // Performs `action`; on a true "ok" returns the whole decoded reply object.
    Result<nlohmann::json> call(const std::string& action, const Members& members = {}) const;
};

std::shared_ptr<const Client> newClient(const std::string& token);

} // namespace velmaro
