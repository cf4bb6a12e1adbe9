#include "tunnel/machine_dir.h"

#include "core/files.h"
#include "tunnel/wg_config.h"

namespace velmaro {

std::string configPathFor(const std::string& tunnelName) {
    const char sep = pathSeparator();
    return dataRoot() + sep + kConfigFolder + sep + tunnelName + kConfigSuffix;
}

std::string configPath() {
    return configPathFor(kTunnelName);
}

std::string ownerPath() {
    const char sep = pathSeparator();
    return dataRoot() + sep + kConfigFolder + sep + kTunnelName + kOwnerSuffix;
}

std::string tunnelServiceName() {
    if (!validTunnelName(kTunnelName))
        return {};
    return std::string(kTunnelServicePrefix) + kTunnelName;
}

bool dataDirMustMoveAside(const DataDirFacts& f) {
    return f.exists && (f.link || !f.directory || !f.ownerTrusted);
}

Status setAsideForeignDataDir() {
    const std::string root = dataRoot();
    if (!dataDirMustMoveAside(dataDirFacts(root)))
        return {};
    return moveAside(root);
}

Status prepareDataDir() {
    const std::string root = dataRoot();
    if (auto r = setAsideForeignDataDir(); !r)
        return r;
    if (auto r = makeDirs(root + pathSeparator() + kConfigFolder, 0700); !r)
        return r;
    return lockDir(root);
}

} // namespace velmaro
