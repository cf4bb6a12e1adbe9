// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/config_protect.h"

namespace velmaro {

Result<std::string> protectMachineData(const std::string&, const std::string&) {
    return fail(std::string("protection des données indisponible"));
}
Result<UnprotectedData> unprotectMachineData(const std::string&) {
    return fail(std::string("protection des données indisponible"));
}

} // namespace velmaro
