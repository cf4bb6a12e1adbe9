// Machine-scoped protection of the stored tunnel configuration. Windows: CryptProtectData as
// LocalSystem. Linux: XChaCha20-Poly1305 with a root-only machine key kept in the data
// directory. The description (the tunnel name) is recorded with the data and authenticated.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

struct UnprotectedData {
    std::string data;
    std::string description;
};

Result<std::string> protectMachineData(const std::string& plain, const std::string& description);
Result<UnprotectedData> unprotectMachineData(const std::string& sealed);

} // namespace velmaro
