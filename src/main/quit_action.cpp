#include "main/quit_action.h"

#include "app/app.h"

namespace velmaro {

void QuitOnce::operator()() {
    if (ran_.exchange(true))
        return;
    auto snap = app_->State();
    if (snap.contains("tunnel") && !app_->stayConnected()) {
        const auto& state = snap["tunnel"]["state"];
        if (state == "on" || state == "connecting")
            (void)app_->Disconnect();
    }
    app_->Stop();
    processQuit_.set();
    if (stopTray_)
        stopTray_();
}

} // namespace velmaro
