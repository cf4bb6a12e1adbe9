// The applications-menu launcher and its icon, in the system's standard folders; no
// uninstall entry exists on this edition.
#include "core/files.h"
#include "install/autostart_entry.h"
#include "install/install.h"
#include "install/install_platform.h"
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
} // namespace

Status addUninstallEntry() {
    return {};
}

Status removeUninstallEntry() {
    return {};
}

Status addShortcut() {
    auto exec = desktopExecValue({installedExe()});
    if (!exec)
        return fail(exec.error());
    if (auto icon = embeddedFile("ui/icon.png")) {
        if (auto r = makeDirs(kIconFolder, 0755); !r)
            return r;
        if (auto r = writeReplacing(iconPath(), *icon); !r)
            return r;
    }
    if (auto r = makeDirs(kLauncherFolder, 0755); !r)
        return r;
    return writeReplacing(launcherPath(), "[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=VELMARO VPN\n"
                                          "Comment=Client VPN VELMARO\n"
                                          "Exec=" +
                                              *exec +
                                              "\n"
                                              "Icon=velmaro-vpn\n"
                                              "Terminal=false\n"
                                              "Categories=Network;\n");
}

Status removeShortcut() {
    (void)removeFile(iconPath());
    return removeFile(launcherPath());
}

} // namespace velmaro
