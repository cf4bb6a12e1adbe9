// The helper daemon of an installation: a systemd unit when systemd runs the machine, else a
// detached process. The tunnel runner lives in a session (and scope) of its own and outlives
// the helper, so it is stopped through the helper's service-control layer first. An update
// stops the unit and rewrites it in place; a failed update writes the earlier text back.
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

// A helper started without systemd: asked to stop like the unit would, then ended. Gives
// whether there was one.
bool stopDetachedHelpers() {
    bool found = false;
    for (const auto& p : otherProcesses(installedExe()))
        if (isHelper(p)) {
            found = true;
            signalAndWait(p, SIGTERM, 20000);
            signalAndWait(p, SIGKILL, 2000);
        }
    return found;
}

Status startDetachedHelper() {
    auto pid = startDetached(installedExe(), {"--helper"}, {.output = Output::Discard});
    if (!pid)
        return fail(pid.error());
    std::fprintf(stderr, "VELMARO VPN : systemd absent, le service a été démarré seul ; il ne "
                         "redémarrera ni après une panne ni avec l'ordinateur.\n");
    return {};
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

Result<HelperBeforeUpdate> stopServicesForUpdate(const Sleeper& sleep) {
    HelperBeforeUpdate before;
    auto r = scmDo(*systemServiceControl(), [&](ServiceManager& scm) -> Status {
        before.stopped.tunnel = stopTunnelForUpdate(scm, tunnelServiceName(), sleep);
        return {};
    });
    if (!r)
        return fail(r.error());
    if (auto unit = readFile(unitPath()))
        before.registration = std::move(*unit);
    // The unit stays as it is until the new one is written over it.
    if (before.registration && systemdIsInit())
        (void)systemctl({"stop", kHelperUnitName});
    const bool detached = stopDetachedHelpers();
    before.stopped.helper = before.registration.has_value() || detached;
    return before;
}

Status restartHelperService(const HelperBeforeUpdate& before) {
    if (before.registration) {
        if (auto w = writeReplacing(unitPath(), *before.registration); !w)
            return w;
    } else {
        (void)removeFile(unitPath());
    }
    if (before.registration && systemdIsInit()) {
        if (auto r = systemctl({"daemon-reload"}); !r)
            return r;
        return systemctl({"start", kHelperUnitName});
    }
    if (systemdIsInit())
        (void)systemctl({"daemon-reload"});
    return startDetachedHelper();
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
        if (auto r = systemctl({"enable", kHelperUnitName}); !r)
            return r;
        // Stopped by the update, or still running when the install was not an update.
        return systemctl({"restart", kHelperUnitName});
    }
    return startDetachedHelper();
}

} // namespace velmaro
