// The applications-menu launcher, its icons and the software centres' entry, in the system's
// standard folders; no uninstall entry exists on this edition.
#include <array>

#include "core/files.h"
#include "install/autostart_entry.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/replace_file_linux.h"
#include "sys/process.h"
#include "web/embedded_files.h"

namespace velmaro {

namespace {
constexpr char kLauncherFolder[] = "/usr/share/applications";
constexpr char kIconTheme[] = "/usr/share/icons/hicolor";
constexpr char kMetainfoFolder[] = "/usr/share/metainfo";
constexpr char kAppId[] = "fr.velmaro_vpn.client";
// The sizes of art/icons/, each embedded as desktop/icons/<size>.png.
constexpr std::array kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};

std::string launcherPath() {
    return std::string(kLauncherFolder) + "/velmaro-vpn.desktop";
}

struct InstalledFile {
    std::string embedded, folder, name;
};

// Every icon (the sizes, then the scalable one) and the software centres' entry.
std::vector<InstalledFile> desktopFiles() {
    std::vector<InstalledFile> out;
    for (int size : kIconSizes) {
        const std::string s = std::to_string(size);
        out.push_back({"desktop/icons/" + s + ".png",
                       std::string(kIconTheme) + "/" + s + "x" + s + "/apps", "velmaro-vpn.png"});
    }
    out.push_back({"desktop/icons/scalable.svg", std::string(kIconTheme) + "/scalable/apps",
                   "velmaro-vpn.svg"});
    out.push_back({"desktop/velmaro-vpn.metainfo.xml", kMetainfoFolder,
                   std::string(kAppId) + ".metainfo.xml"});
    return out;
}

// A theme whose icons are listed in a cache shows new ones only once the cache is made again.
void refreshIconCache() {
    if (!readFile(std::string(kIconTheme) + "/icon-theme.cache"))
        return;
    if (auto tool = systemProgram("gtk-update-icon-cache"); !tool.empty())
        (void)runProgram(tool, {"-q", "-t", "-f", kIconTheme},
                         {.output = Output::Discard, .timeout = std::chrono::seconds(30)});
}

std::string launcherText(const std::string& exec) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VELMARO VPN\n"
           "GenericName=Client VPN\n"
           "Comment=Client VPN VELMARO\n"
           "Exec=" +
           exec +
           "\n"
           "Icon=velmaro-vpn\n"
           "Terminal=false\n"
           "Categories=Network;\n"
           "Keywords=VPN;WireGuard;\n";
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
    for (const auto& f : desktopFiles()) {
        auto data = embeddedFile(f.embedded);
        if (!data)
            return fail("fichier absent de l'exécutable : " + f.embedded);
        if (auto r = makeDirs(f.folder, 0755); !r)
            return r;
        if (auto r = writeReplacing(f.folder + "/" + f.name, *data); !r)
            return r;
    }
    refreshIconCache();
    if (auto r = makeDirs(kLauncherFolder, 0755); !r)
        return r;
    return writeReplacing(launcherPath(), launcherText(*exec));
}

Status removeShortcut() {
    for (const auto& f : desktopFiles())
        (void)removeFile(f.folder + "/" + f.name);
    refreshIconCache();
    return removeFile(launcherPath());
}

} // namespace velmaro
