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

Status doInstallWith(InstallSteps& s, const std::string& exePath) {
    if (!s.elevated())
        return fail(std::string(kAdminRequiredText));
    if (auto r = s.stopServices(); !r)
        return r;
    s.killOthers();
    const std::string dir = s.installDir();
    if (auto r = s.makeInstallDir(dir); !r)
        return r;
    // A repair from the installed copy has nothing to copy.
    const std::string target = s.installedExe();
    if (!s.sameFile(exePath, target))
        if (auto r = s.copyFile(exePath, target); !r)
            return fail(r.error().wrap(kCopyFailedPrefix));
    if (auto r = s.writePayload(dir); !r)
        return r;
    if (auto r = s.prepareDataDir(); !r)
        return fail(r.error().wrap(kDataDirPrefix));
    if (auto r = s.startHelper(); !r)
        return fail(r.error().wrap(kServicePrefix));
    waitForHelper(s);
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
    s.killOthers();
    return s.removeDataDir();
}

Result<uint32_t> uninstallFromUserWith(InstallSteps& s, bool userStepsOutside,
                                       const std::function<Result<uint32_t>()>& elevate) {
    if (!userStepsOutside)
        return elevate();
    (void)s.releaseDevice();
    auto code = elevate();
    if (code && *code == 0) {
        (void)s.removeAutostart();
        (void)s.removeUserData();
    }
    return code;
}

} // namespace velmaro
