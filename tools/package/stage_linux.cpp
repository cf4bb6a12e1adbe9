// velmaro-stage ROOT UNIT_FOLDER: the licence and the other payload files into
// ROOT/opt/velmaro-vpn, the helper's unit into ROOT/UNIT_FOLDER, the launcher and its icon
// into ROOT/usr/share, each as `--install` writes them; the executables are the build's
// and the package script copies them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "install/helper_unit_linux.h"
#include "install/install.h"
#include "install/launcher_files_linux.h"
#include "install/payload.h"

namespace {
using namespace velmaro;

std::string parentOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

Status writeUnder(const std::string& root, const std::string& path, const std::string& data) {
    const std::string target = root + path;
    if (auto r = makeDirs(parentOf(target), 0755); !r)
        return r;
    return writeFile(target, data, 0644);
}

Status stage(const std::string& root, const std::string& unitFolder) {
    // The package installs to the default places, whatever this shell says.
    ::unsetenv("VELMARO_PREFIX");
    const std::string prefix = root + installDir();
    if (auto r = makeDirs(prefix, 0755); !r)
        return r;
    if (auto r = writePayload(prefix, payloadNames()); !r)
        return r;
    auto unit = helperUnitText(installedExe());
    if (!unit)
        return fail(unit.error());
    if (auto r = writeUnder(root, unitFolder + "/" + kHelperUnitName, *unit); !r)
        return r;
    auto files = launcherFiles(installedExe());
    if (!files)
        return fail(files.error());
    for (const auto& f : *files)
        if (auto r = writeUnder(root, f.path, f.data); !r)
            return r;
    return {};
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: velmaro-stage ROOT UNIT_FOLDER (absolute paths)\n");
        return 2;
    }
    if (auto r = stage(argv[1], argv[2]); !r) {
        std::fprintf(stderr, "velmaro-stage: %s\n", r.error().text.c_str());
        return 1;
    }
    return 0;
}
