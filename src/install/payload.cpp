#include "install/payload.h"

#include "core/files.h"
#include "web/embedded_files.h"

namespace velmaro {

Status writePayload(const std::string& dir, const std::vector<std::string_view>& names) {
    for (auto name : names) {
        auto data = embeddedFile("payload/" + std::string(name));
        if (!data)
            return fail("fichier absent de l'exécutable : " + std::string(name));
        if (auto w = writeFile(dir + pathSeparator() + std::string(name), *data, 0644); !w)
            return w;
    }
    return {};
}

} // namespace velmaro
