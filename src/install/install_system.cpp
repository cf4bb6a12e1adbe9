// The install and uninstall steps on this machine.
#include <thread>

#include "account/client.h"
#include "core/files.h"
#include "install/autostart.h"
#include "install/install.h"
#include "install/install_flow.h"
#include "install/install_messages.h"
#include "install/install_platform.h"
#include "install/package_managed.h"
#include "install/payload.h"
#include "install/staged_files.h"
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
    Status makeInstallDir(const std::string& dir) override { return makeInstallFolder(dir); }
    Status stageExe(const std::string& from, const std::string& to) override {
        auto data = readFile(from);
        if (!data)
            return fail(data.error());
        exe_ = to;
        if (auto w = stageFile(to, *data, 0755); !w)
            return w;
        return finishInstalledExe(stagedName(to));
    }
    Status stagePayload(const std::string& dir) override {
        payload_ = payloadPaths(dir, payloadNames());
        return velmaro::stagePayload(dir, payloadNames());
    }
    void discardStaged() override {
        auto all = payload_;
        if (!exe_.empty())
            all.push_back(exe_);
        velmaro::discardStaged(all);
    }
    Status prepareDataDir() override { return velmaro::prepareDataDir(); }
    Result<StoppedForUpdate> stopForUpdate() override {
        auto before = stopServicesForUpdate(sleepFor);
        if (!before)
            return fail(before.error());
        before_ = *before;
        return before_.stopped;
    }
    void killOthers() override { velmaro::killOthers(); }
    Status swapFiles(bool withExe) override {
        auto all = payload_;
        if (withExe)
            all.insert(all.begin(), exe_);
        return swap_.swapIn(all);
    }
    Status restoreFiles() override { return swap_.restore(); }
    void finishSwap() override {
        for (const auto& p : payload_)
            swap_.dropAside(p);
    }
    Status startHelper() override { return startHelperService(); }
    Status restartPreviousHelper() override { return restartHelperService(before_); }
    Status startTunnel() override { return startTunnelService(); }
    Status stopServices() override {
        // Stopping reads and writes the service records in the data folder: a link that
        // another user put in its place must not lead them elsewhere.
        if (auto r = setAsideForeignDataDir(); !r)
            return fail(r.error().wrap(kDataDirPrefix));
        return stopInstalledServices(sleepFor);
    }
    Status liftLeakBlock() override { return systemLeakBlocker()->lift(); }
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
        (void)removeHelperLeftovers();
        return removeTree(dataRoot());
    }
    Status removeShortcut() override { return velmaro::removeShortcut(); }
    Status removeInstallDir(const std::string& dir) override { return removeInstallFolder(dir); }

private:
    std::string exe_;                  // the installed executable, once its copy is staged
    std::vector<std::string> payload_; // the payload's paths, once staged
    HelperBeforeUpdate before_;
    FileSwap swap_;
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
