// The wizard's install action: elevated here, or through an elevated copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace velmaro {

struct RepairDeps {
    std::function<bool()> elevated;
    std::function<Status(const std::string&)> install;
    std::function<Result<uint32_t>(const std::string&, const std::string&)> runElevated;
};

Status repairWith(const RepairDeps& d, const std::string& exePath);

} // namespace velmaro
