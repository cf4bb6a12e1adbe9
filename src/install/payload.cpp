#include "install/payload.h"

#include "core/files.h"
#include "install/staged_files.h"
#include "web/embedded_files.h"

namespace velmaro {

std::vector<std::string> payloadPaths(const std::string& dir,
                                      const std::vector<std::string_view>& names) {
    std::vector<std::string> paths;
    for (auto name : names)
        paths.push_back(dir + pathSeparator() + std::string(name));
    return paths;
}

Status stagePayload(const std::string& dir, const std::vector<std::string_view>& names) {
    for (auto name : names) {
        auto data = embeddedFile("payload/" + std::string(name));
        if (!data)
            return fail("fichier absent de l'exécutable : " + std::string(name));
        if (auto w = stageFile(dir + pathSeparator() + std::string(name), *data, 0644); !w)
            return w;
    }
    return {};
}

} // namespace velmaro
