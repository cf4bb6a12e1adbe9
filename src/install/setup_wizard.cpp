#include "install/setup_wizard.h"

#include <nlohmann/json.hpp>

#include "install/install_state_rules.h"
#include "web/static_files.h"

namespace velmaro {

namespace {
constexpr const char* kOkBody = R"({"ok":true})";

HttpResponse okReply() {
    HttpResponse r;
    r.set("Content-Type", "application/json");
    r.body = kOkBody;
    return r;
}
} // namespace

SetupMode setupMode(bool installedExists, const std::string& installedVersion,
                    const std::string& thisVersion) {
    if (!installedExists)
        return {kModeInstall, ""};
    if (!laterVersion(installedVersion, thisVersion))
        return {kModeUpdate, ""};
    return {kModeDowngrade, "Une version plus récente de VELMARO VPN (" + installedVersion +
                                ") est déjà installée sur cet ordinateur. Cette copie est la "
                                "version " +
                                thisVersion +
                                " : si vous continuez, elle remplacera la version installée."};
}

Setup::Setup(std::string modeText, std::function<Status()> installAction,
             std::function<void()> launchAction, std::string warningText)
    : mode(std::move(modeText)), warning(std::move(warningText)), install(std::move(installAction)),
      launch(std::move(launchAction)) {}

Setup::~Setup() {
    tasks.joinAll();
}

std::string Setup::phase() const {
    std::lock_guard lock(mu);
    return phase_;
}

void Setup::waitInstallEnd() {
    std::unique_lock lock(mu);
    installEnded.wait(lock, [this] { return phase_ != "installing"; });
}

HttpResponse Setup::state() const {
    nlohmann::ordered_json st;
    {
        std::lock_guard lock(mu);
        st["phase"] = phase_;
        st["error"] = errMsg;
        st["mode"] = mode;
        if (!warning.empty())
            st["warning"] = warning;
    }
    HttpResponse r;
    r.set("Content-Type", "application/json");
    r.body = st.dump() + "\n";
    return r;
}

HttpResponse Setup::startInstall() {
    {
        std::lock_guard lock(mu);
        if (phase_ == "installing")
            return HttpResponse{}; // one installation at a time: an empty 200
        phase_ = "installing";
        errMsg.clear();
    }
    tasks.spawn([this] { runInstall(); });
    return okReply();
}

void Setup::runInstall() {
    Status result = install ? install() : fail("installation indisponible");
    {
        std::lock_guard lock(mu);
        if (result) {
            phase_ = "done";
        } else {
            phase_ = "error";
            errMsg = result.error().text;
        }
    }
    installEnded.notify_all();
}

void Setup::ServeHTTP(const HttpRequest& req, const HttpReply& reply) {
    const std::string path = req.path();
    if (path == "/api/state")
        return reply(state());
    if (path == "/api/install")
        return reply(startInstall());
    if (path == "/api/launch") {
        const bool done = phase() == "done";
        reply(okReply());
        if (done && launch)
            tasks.spawn(launch);
        return;
    }
    reply(notFound());
}

} // namespace velmaro
