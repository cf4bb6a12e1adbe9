#include "install/install_flow.h"

#include "install/install_messages.h"

namespace velmaro {

namespace {
// Up to 40 "hello" requests 250 ms apart; the install goes on whether or not one is answered.
void waitForHelper(InstallSteps& s) {
    for (int i = 0; i < kHelloAttempts; ++i) {
        if (s.helloOnce())
            return;
        s.sleep(kHelloPause);
    }
}
} // namespace

namespace {
// A failed update: what it stopped starts again, from the files that are in place.
void bringBack(InstallSteps& s, const StoppedForUpdate& stopped) {
    if (stopped.helper && s.restartPreviousHelper())
        waitForHelper(s);
    if (stopped.tunnel)
        (void)s.startTunnel();
}

Status stageAll(InstallSteps& s, const std::string& exePath, const std::string& dir, bool withExe) {
    if (withExe)
        if (auto r = s.stageExe(exePath, s.installedExe()); !r)
            return fail(r.error().wrap(kCopyFailedPrefix));
    if (auto r = s.stagePayload(dir); !r)
        return r;
    if (auto r = s.prepareDataDir(); !r)
        return fail(r.error().wrap(kDataDirPrefix));
    return {};
}
} // namespace

Status doInstallWith(InstallSteps& s, const std::string& exePath) {
    if (!s.elevated())
        return fail(std::string(kAdminRequiredText));
    const std::string dir = s.installDir();
    if (auto r = s.makeInstallDir(dir); !r)
        return r;
    // A repair from the installed copy has nothing to copy.
    const bool withExe = !s.sameFile(exePath, s.installedExe());
    // Nothing is stopped before everything that needs room on the disk is written.
    if (auto r = stageAll(s, exePath, dir, withExe); !r) {
        s.discardStaged();
        return r;
    }
    auto stopped = s.stopForUpdate();
    if (!stopped) {
        s.discardStaged();
        return fail(stopped.error());
    }
    s.killOthers();
    if (auto r = s.swapFiles(withExe); !r) {
        s.discardStaged();
        bringBack(s, *stopped);
        return fail(r.error().wrap(kCopyFailedPrefix));
    }
    if (auto r = s.startHelper(); !r) {
        (void)s.restoreFiles();
        bringBack(s, *stopped);
        return fail(r.error().wrap(kServicePrefix));
    }
    waitForHelper(s);
    if (stopped->tunnel)
        (void)s.startTunnel();
    s.finishSwap();
    (void)s.addUninstallEntry();
    (void)s.addShortcut();
    return {};
}

Status doUninstallWith(InstallSteps& s) {
    if (!s.elevated())
        return fail(std::string(kAdminRequiredText));
    const bool userSteps = s.userStepsHere();
    if (userSteps)
        (void)s.releaseDevice();
    (void)s.stopServices();
    // Before the data folder goes: the block's record names what to take away. A block left
    // without its record would hold the machine's traffic with nothing left to lift it.
    if (auto r = s.liftLeakBlock(); !r)
        return r;
    s.killOthers();
    if (userSteps)
        (void)s.removeAutostart();
    (void)s.removeUninstallEntry();
    (void)s.removeDataDir();
    if (userSteps)
        (void)s.removeUserData();
    (void)s.removeShortcut();
    return s.removeInstallDir(s.installDir());
}

Status doPackageCleanupWith(InstallSteps& s) {
    if (!s.elevated())
        return fail(std::string(kAdminRequiredText));
    (void)s.stopServices();
    // As the uninstall: the block's record goes with the data folder, so the block goes first.
    if (auto r = s.liftLeakBlock(); !r)
        return r;
    s.killOthers();
    return s.removeDataDir();
}

Result<uint32_t> uninstallFromUserWith(InstallSteps& s, bool userStepsOutside,
                                       const std::function<Result<uint32_t>()>& elevate) {
    if (!userStepsOutside)
        return elevate();
    // Released only once the uninstall went through: a refused prompt keeps a working device.
    auto code = elevate();
    if (code && *code == 0) {
        (void)s.releaseDevice();
        (void)s.removeAutostart();
        (void)s.removeUserData();
    }
    return code;
}

} // namespace velmaro
