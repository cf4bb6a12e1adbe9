#include "main/quit_action.h"

#include "app/app.h"

namespace velmaro {

QuitOnce::QuitOnce(std::shared_ptr<App> app, StopSignal& processQuit,
                   std::function<void()> stopTray, std::chrono::milliseconds longestConnect)
    : app_(std::move(app)), processQuit_(processQuit), stopTray_(std::move(stopTray)),
      longestConnect_(longestConnect) {}

Status QuitOnce::operator()() {
    if (ran_.exchange(true))
        return {};
    Status disconnected;
    auto snap = app_->State();
    // The loops stop first, so that no automatic reconnection starts behind the disconnect.
    app_->Stop();
    if (!app_->stayConnected()) {
        const auto state = snap.contains("tunnel") ? snap["tunnel"]["state"] : nlohmann::json();
        // A leak block left behind would cut this computer off with no window to lift it.
        const bool blocked = snap.value("blocked", false);
        if (state == "on" || state == "connecting" || blocked) {
            // A Connect or reconnection under way would bring the tunnel up after a
            // disconnect sent now (and Disconnect refuses during a Connect): let it finish.
            (void)app_->waitIdle(longestConnect_);
            disconnected = app_->Disconnect();
        }
    }
    processQuit_.set();
    if (stopTray_)
        stopTray_();
    return disconnected;
}

} // namespace velmaro
