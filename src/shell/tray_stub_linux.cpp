// A tray without an icon: it holds the starting thread until stopped, so that the process
// keeps serving its window.
#include "core/signals.h"
#include "shell/tray_backend.h"

namespace velmaro {

namespace {
class IconlessTray : public TrayBackend {
public:
    void run(const TrayView&, std::function<void()> ready,
             std::function<void(TrayCommand)>) override {
        if (ready)
            ready();
        stopped_.wait();
    }
    void show(const TrayView&) override {}
    void stop() override { stopped_.set(); }

private:
    StopSignal stopped_;
};
} // namespace

TrayBackend& platformTray() {
    static IconlessTray tray;
    return tray;
}

} // namespace velmaro
