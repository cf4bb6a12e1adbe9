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
    // The loops stop first and Connect is refused from here, so that nothing starts behind
    // the look taken below.
    app_->Stop();
    // A Connect or reconnection under way (its "apply" and "up" perhaps still waiting in the
    // helper's queue) would bring the tunnel up after a disconnect sent now, and Disconnect
    // refuses during a Connect: let them finish.
    (void)app_->waitIdle(longestConnect_);
    Status outcome;
    // A "down" is harmless when no tunnel runs; a leak block left behind would cut this
    // computer off with no window to lift it. Staying connected keeps both on purpose.
    if (!app_->stayConnected() && app_->mayHoldTunnel())
        outcome = app_->Disconnect();
    processQuit_.set();
    if (stopTray_)
        stopTray_();
    return outcome;
}

} // namespace velmaro
