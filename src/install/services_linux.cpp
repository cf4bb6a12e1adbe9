// The helper daemon of an installation: a systemd unit when systemd runs the machine, else a
// detached process. The tunnel runner lives in a session (and scope) of its own and outlives
// the helper, so it is stopped through the helper's service-control layer first.
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "core/files.h"
#include "install/helper_unit_linux.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/proc_scan_linux.h"
#include "install/replace_file_linux.h"
#include "sys/process.h"
#include "sys/systemd_linux.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
std::string unitPath() {
    return std::string(kUnitFolder) + "/" + kHelperUnitName;
}

Status systemctl(const std::vector<std::string>& args) {
    const std::string path = systemProgram("systemctl");
    if (path.empty())
        return fail(std::string("systemctl introuvable"));
    auto r = runChecked(path, args, {.timeout = std::chrono::seconds(60)});
    if (!r)
        return fail(r.error());
    return {};
}

bool isHelper(const ProcInfo& p) {
    return p.runsFile && std::find(p.argv.begin() + (p.argv.empty() ? 0 : 1), p.argv.end(),
                                   "--helper") != p.argv.end();
}

// A helper started without systemd: asked to stop like the unit would, then ended.
void stopDetachedHelpers() {
    for (const auto& p : otherProcesses(installedExe()))
        if (isHelper(p)) {
            signalAndWait(p, SIGTERM, 20000);
            signalAndWait(p, SIGKILL, 2000);
        }
}
} // namespace

Status stopInstalledServices(const Sleeper& sleep) {
    auto r = scmDo(*systemServiceControl(), [&](ServiceManager& scm) -> Status {
        stopAndDelete(scm, tunnelServiceName(), sleep);
        return {};
    });
    if (!r)
        return r;
    const bool haveUnit = readFile(unitPath()).has_value();
    const bool systemd = systemdIsInit();
    if (haveUnit && systemd) {
        (void)systemctl({"disable", "--now", kHelperUnitName});
    }
    stopDetachedHelpers();
    if (haveUnit) {
        (void)removeFile(unitPath());
        if (systemd)
            (void)systemctl({"daemon-reload"});
    }
    return {};
}

Status startHelperService() {
    auto text = helperUnitText(installedExe());
    if (!text)
        return fail(text.error());
    if (auto r = makeDirs(kUnitFolder, 0755); !r)
        return r;
    if (auto w = writeReplacing(unitPath(), *text); !w)
        return w;
    if (systemdIsInit()) {
        if (auto r = systemctl({"daemon-reload"}); !r)
            return r;
        return systemctl({"enable", "--now", kHelperUnitName});
    }
    auto pid = startDetached(installedExe(), {"--helper"}, {.output = Output::Discard});
    if (!pid)
        return fail(pid.error());
    std::fprintf(stderr, "VELMARO VPN : systemd absent, le service a été démarré seul ; il ne "
                         "redémarrera ni après une panne ni avec l'ordinateur.\n");
    return {};
}

} // namespace velmaro
