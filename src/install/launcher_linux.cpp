// The applications-menu launcher and its icon, in the system's standard folders; no
// uninstall entry exists on this edition.
#include "core/files.h"
#include "install/autostart_entry.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/launcher_files_linux.h"
#include "install/replace_file_linux.h"
#include "web/embedded_files.h"

namespace velmaro {

namespace {
constexpr char kLauncherFolder[] = "/usr/share/applications";
constexpr char kIconFolder[] = "/usr/share/icons/hicolor/256x256/apps";

std::string launcherPath() {
    return std::string(kLauncherFolder) + "/velmaro-vpn.desktop";
}
std::string iconPath() {
    return std::string(kIconFolder) + "/velmaro-vpn.png";
}

std::string parentOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}
} // namespace

Result<std::vector<SystemFile>> launcherFiles(const std::string& exePath) {
    auto exec = desktopExecValue({exePath});
    if (!exec)
        return fail(exec.error());
    std::vector<SystemFile> files;
    if (auto icon = embeddedFile("ui/icon.png"))
        files.push_back({iconPath(), std::string(*icon)});
    files.push_back({launcherPath(), "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=VELMARO VPN\n"
                                     "Comment=Client VPN VELMARO\n"
                                     "Exec=" +
                                         *exec +
                                         "\n"
                                         "Icon=velmaro-vpn\n"
                                         "Terminal=false\n"
                                         "Categories=Network;\n"});
    return files;
}

Status addUninstallEntry() {
    return {};
}

Status removeUninstallEntry() {
    return {};
}

Status addShortcut() {
    auto files = launcherFiles(installedExe());
    if (!files)
        return fail(files.error());
    for (const auto& f : *files) {
        if (auto r = makeDirs(parentOf(f.path), 0755); !r)
            return r;
        if (auto r = writeReplacing(f.path, f.data); !r)
            return r;
    }
    return {};
}

Status removeShortcut() {
    Status last;
    for (const auto& path : {iconPath(), launcherPath()})
        last = removeFile(path);
    return last;
}

} // namespace velmaro
