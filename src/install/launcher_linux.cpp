// The applications-menu launcher, its icons and the software centres' entry, in the system's
// standard folders, and the command line's link on PATH; no uninstall entry exists on this
// edition.
#include <array>
#include <filesystem>

#include "core/files.h"
#include "install/autostart_entry.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/launcher_files_linux.h"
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

std::string parentOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

struct EmbeddedInstall {
    std::string embedded, path;
};

// Every icon (the sizes, then the scalable one) and the software centres' entry.
std::vector<EmbeddedInstall> desktopFiles() {
    std::vector<EmbeddedInstall> out;
    for (int size : kIconSizes) {
        const std::string s = std::to_string(size);
        out.push_back({"desktop/icons/" + s + ".png",
                       std::string(kIconTheme) + "/" + s + "x" + s + "/apps/velmaro-vpn.png"});
    }
    out.push_back(
        {"desktop/icons/scalable.svg", std::string(kIconTheme) + "/scalable/apps/velmaro-vpn.svg"});
    out.push_back({"desktop/velmaro-vpn.metainfo.xml",
                   std::string(kMetainfoFolder) + "/" + kAppId + ".metainfo.xml"});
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
    for (const auto& f : desktopFiles()) {
        auto data = embeddedFile(f.embedded);
        if (!data)
            return fail("fichier absent de l'exécutable : " + f.embedded);
        files.push_back({f.path, std::string(*data)});
    }
    files.push_back({launcherPath(), launcherText(*exec)});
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
    refreshIconCache();
    linkCommandLine();
    return {};
}

Status removeShortcut() {
    if (ourCommandLink())
        (void)removeFile(kCommandLink);
    for (const auto& f : desktopFiles())
        (void)removeFile(f.path);
    refreshIconCache();
    return removeFile(launcherPath());
}

} // namespace velmaro
