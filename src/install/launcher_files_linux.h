// The applications-menu launcher and its icon as the install writes them (0644, by absolute
// path), one list for the installer and the package's build.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

struct SystemFile {
    std::string path;
    std::string data;
};

// For the program installed at `exePath`.
Result<std::vector<SystemFile>> launcherFiles(const std::string& exePath);

} // namespace velmaro
