// The applications-menu launcher and its icon, in the system's standard folders, and the
// command line's link on PATH; no uninstall entry exists on this edition.
#include <filesystem>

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

// The command line on PATH, in the administrator's own folder for local programs (the
// package puts its link in /usr/bin).
constexpr char kCommandLink[] = "/usr/local/bin/velmaro";

std::string commandLineTarget() {
    return installDir() + "/velmaro";
}

// Whether the path is a link to our command line (or a dangling link left by an earlier
// install): anything else there is the administrator's, and stays.
bool ourCommandLink() {
    std::error_code ec;
    if (!std::filesystem::is_symlink(kCommandLink, ec))
        return false;
    auto target = std::filesystem::read_symlink(kCommandLink, ec);
    return !ec && (target == commandLineTarget() || !std::filesystem::exists(kCommandLink, ec));
}

// Best effort: a missing link costs the terminal its short name only.
void linkCommandLine() {
    std::error_code ec;
    if (std::filesystem::symlink_status(kCommandLink, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ourCommandLink())
        return;
    (void)removeFile(kCommandLink);
    if (!makeDirs(parentOf(kCommandLink), 0755))
        return;
    std::filesystem::create_symlink(commandLineTarget(), kCommandLink, ec);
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
    linkCommandLine();
    return {};
}

Status removeShortcut() {
    if (ourCommandLink())
        (void)removeFile(kCommandLink);
    Status last;
    for (const auto& path : {iconPath(), launcherPath()})
        last = removeFile(path);
    return last;
}

} // namespace velmaro
