#include "install/payload.h"

#include "core/files.h"
#include "install/install_platform.h"
#include "install/staged_files.h"
#include "web/embedded_files.h"

namespace velmaro {

namespace {
bool isProgram(std::string_view name) {
    return name.find('.') == std::string_view::npos || name.ends_with(".exe");
}

Result<std::string> payloadData(std::string_view name) {
    auto data = embeddedFile("payload/" + std::string(name));
    if (!data)
        return fail("fichier absent de l'exécutable : " + std::string(name));
    return std::string(*data);
}

// Beside, then renamed over: a program that runs keeps its own copy of the old file (Linux),
// instead of failing the write as busy.
Status writeProgram(const std::string& path, std::string_view data) {
    const std::string next = path + ".new";
    if (auto w = writeFile(next, data, 0755); !w)
        return w;
    if (auto m = finishInstalledExe(next); !m) {
        (void)removeFile(next);
        return m;
    }
    return renameReplace(next, path);
}
} // namespace

std::vector<std::string> payloadPaths(const std::string& dir,
                                      const std::vector<std::string_view>& names) {
    std::vector<std::string> paths;
    for (auto name : names)
        paths.push_back(dir + pathSeparator() + std::string(name));
    return paths;
}

Status stagePayload(const std::string& dir, const std::vector<std::string_view>& names) {
    for (auto name : names) {
        auto data = payloadData(name);
        if (!data)
            return fail(data.error());
        const std::string path = dir + pathSeparator() + std::string(name);
        if (auto w = stageFile(path, *data, isProgram(name) ? 0755 : 0644); !w)
            return w;
        if (isProgram(name))
            if (auto m = finishInstalledExe(stagedName(path)); !m)
                return m;
    }
    return {};
}

Status writePayload(const std::string& dir, const std::vector<std::string_view>& names) {
    for (auto name : names) {
        auto data = payloadData(name);
        if (!data)
            return fail(data.error());
        const std::string path = dir + pathSeparator() + std::string(name);
        if (auto w = isProgram(name) ? writeProgram(path, *data) : writeFile(path, *data, 0644); !w)
            return w;
    }
    return {};
}

} // namespace velmaro
