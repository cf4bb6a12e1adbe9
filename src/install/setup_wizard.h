// The setup wizard: its page's small API and the run from the first start to the launch of
// the installed copy.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/error.h"
#include "core/task_group.h"
#include "web/http_types.h"

namespace velmaro {

inline constexpr const char* kSetupTitle = "VELMARO - Installation VPN";
inline constexpr const char* kSetupCannotStart =
    "Impossible de démarrer l'assistant d'installation.";

// The wizard's API handler. The page polls "/api/state" while the install task runs; its
// reply carries "warning" beside "phase", "error" and "mode" when there is one to show.
class Setup {
public:
    Setup(std::string mode, std::function<Status()> install, std::function<void()> launch,
          std::string warning = {});
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
    ~Setup(); // joins the install and launch tasks

    void ServeHTTP(const HttpRequest& req, const HttpReply& reply);

    [[nodiscard]] std::string phase() const;
    // Blocks while an installation runs.
    void waitInstallEnd();

private:
    HttpResponse state() const;
    HttpResponse startInstall();
    void runInstall();

    mutable std::mutex mu;
    std::string phase_; // "", "installing", "done" or "error"
    std::string errMsg;
    const std::string mode;
    const std::string warning;
    std::function<Status()> install;
    std::function<void()> launch;
    std::condition_variable_any installEnded;
    TaskGroup tasks; // last: the tasks end before the fields they use
};

inline constexpr const char* kModeInstall = "Installation";
inline constexpr const char* kModeUpdate = "Mise à jour";
inline constexpr const char* kModeDowngrade = "Installer une version plus ancienne";

// What the wizard says of the installation it finds: its mode line, and a warning when the
// installed version is newer than this copy.
struct SetupMode {
    std::string mode;
    std::string warning;
};

// An update when an installed copy exists, unless the helper answered with a later version
// than `thisVersion`: then an older version would replace it, which the wizard says and asks.
SetupMode setupMode(bool installedExists, const std::string& installedVersion,
                    const std::string& thisVersion);

} // namespace velmaro
