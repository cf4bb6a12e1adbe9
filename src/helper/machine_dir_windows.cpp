// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/machine_dir.h"

#include <cstdlib>

namespace velmaro {

std::string dataRoot() {
    const char* v = std::getenv("ProgramData");
    std::string base = (v && *v) ? v : "C:\\ProgramData";
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    return base + "\\VELMARO VPN";
}

Status lockDir(const std::string&) {
    return fail(std::string("droits du dossier indisponibles"));
}

} // namespace velmaro
