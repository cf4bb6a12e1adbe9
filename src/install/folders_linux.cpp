#include <sys/stat.h>
#include <unistd.h>

#include "core/errno_linux.h"
#include "core/files.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/payload.h"
#include "install/staged_files.h"
#include "pipe/run_dir_linux.h"

namespace velmaro {

Status makeInstallFolder(const std::string& dir) {
    if (auto r = makeDirs(dir, 0755); !r)
        return r;
    // Every user runs the program from here; only root may change it.
    if (::chmod(dir.c_str(), 0755) != 0)
        return fail(errnoError(errno));
    return {};
}

Status finishInstalledExe(const std::string& path) {
    if (::chmod(path.c_str(), 0755) != 0)
        return fail(errnoError(errno));
    return {};
}

// A running program's file can be unlinked here, so nothing waits. Only what the install put
// there goes, and the folder itself once it is empty: the prefix is a setting, and whatever
// else it holds is not ours.
Status removeInstallFolder(const std::string& dir) {
    auto files = payloadPaths(dir, payloadNames());
    files.push_back(installedExe());
    for (const auto& f : files) {
        (void)removeFile(f);
        (void)removeFile(stagedName(f));
        for (const auto& aside : asideNames(f))
            (void)removeFile(aside);
    }
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT)
        return fail(errnoError(errno));
    return {};
}

// A helper run by systemd loses its run folder with its unit; one started without systemd
// leaves it behind.
Status removeHelperLeftovers() {
    return removeTree(helperRunDir());
}

} // namespace velmaro
