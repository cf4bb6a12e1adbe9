// The install and uninstall steps on this machine.
#include <thread>

#include "account/client.h"
#include "core/files.h"
#include "install/autostart.h"
#include "install/copy_file.h"
#include "install/install.h"
#include "install/install_flow.h"
#include "install/install_platform.h"
#include "install/package_managed.h"
#include "install/payload.h"
#include "pipe/pipe_client.h"
#include "store/store.h"
#include "tunnel/leak_block.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
void sleepFor(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

class SystemSteps final : public InstallSteps {
public:
    bool elevated() override { return isElevated(); }
    std::string installDir() override { return velmaro::installDir(); }
    std::string installedExe() override { return velmaro::installedExe(); }
    bool sameFile(const std::string& a, const std::string& b) override {
        return velmaro::sameFile(a, b);
    }
    Status stopServices() override { return stopInstalledServices(sleepFor); }
    void killOthers() override { velmaro::killOthers(); }
    Status makeInstallDir(const std::string& dir) override { return makeInstallFolder(dir); }
    Status copyFile(const std::string& from, const std::string& to) override {
        if (auto r = velmaro::copyFile(from, to); !r)
            return r;
        return finishInstalledExe(to);
    }
    Status writePayload(const std::string& dir) override {
        return velmaro::writePayload(dir, payloadNames());
    }
    Status prepareDataDir() override { return velmaro::prepareDataDir(); }
    Status startHelper() override { return startHelperService(); }
    Status helloOnce() override {
        if (auto r = pipeCall("hello", std::nullopt, false); !r)
            return fail(r.error());
        return {};
    }
    void sleep(std::chrono::milliseconds d) override { sleepFor(d); }
    Status addUninstallEntry() override { return velmaro::addUninstallEntry(); }
    Status addShortcut() override { return velmaro::addShortcut(); }

    bool userStepsHere() override { return userStepsInThisProcess(); }
    Status releaseDevice() override {
        // Without a stored secret there is nothing to release, and nothing is sent.
        auto secret = Store(userDataDir()).LoadSecret();
        if (!secret)
            return fail(secret.error());
        return newClient(secret->Token)->call("unpair");
    }
    Status removeAutostart() override { return setAutostart(false); }
    Status removeUserData() override { return removeTree(userDataDir()); }
    Status removeUninstallEntry() override { return velmaro::removeUninstallEntry(); }
    Status removeDataDir() override {
        // A persistent full tunnel's block outlives the helper's stop; it is recorded in this
        // folder, and goes with it.
        (void)systemLeakBlocker()->lift();
        return removeTree(dataRoot());
    }
    Status removeShortcut() override { return velmaro::removeShortcut(); }
    Status removeInstallDir(const std::string& dir) override { return removeInstallFolder(dir); }
};
} // namespace

Status doInstall(const std::string& exePath) {
    // Written over, the package's files would no longer be what its manager knows.
    if (packageManaged())
        return fail(std::string(kPackageManagedText));
    SystemSteps s;
    return doInstallWith(s, exePath);
}

Status doUninstall() {
    SystemSteps s;
    if (packageManaged())
        return runByPackageScript() ? doPackageCleanupWith(s)
                                    : fail(std::string(kRemovePackageText));
    return doUninstallWith(s);
}

Result<uint32_t> uninstallFromUser(const std::string& exePath) {
    SystemSteps s;
    return uninstallFromUserWith(s, userStepsOutsideElevation(),
                                 [&] { return runElevated(exePath, "--uninstall"); });
}

} // namespace velmaro
