// The platform's notification-area icon, driven by the portable tray logic (tray.cpp), which
// decides what it shows and what its clicks do.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/status_icon.h"

namespace velmaro {

// What the icon and its menu show. The open and quit entries are always enabled.
struct TrayView {
    StatusIcon icon = StatusIcon::Grey;
    std::string tooltip = "VELMARO VPN";
    std::string connectTitle = "Se connecter";
    bool connectEnabled = true;
    bool changeAddressEnabled = true;
    bool operator==(const TrayView&) const = default;
};

// The menu, top to bottom: open, separator, connect, change address, separator, quit.
inline constexpr const char* kTrayOpenTitle = "Ouvrir VELMARO VPN";
inline constexpr const char* kTrayChangeAddressTitle = "Changer d'IP";
inline constexpr const char* kTrayQuitTitle = "Quitter";

// Open: a left click (Activate) on the icon or the open entry.
enum class TrayCommand { Open, Connect, ChangeAddress, Quit };

class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    // Creates the icon showing `initial` and runs the loop on the calling thread. `ready` runs on
    // a thread of its own once the icon exists; `command` runs on the loop thread for each click.
    // Returns after stop(). A backend that cannot show an icon (no notification host) still
    // blocks until stop(), so the process keeps serving its window.
    virtual void run(const TrayView& initial, std::function<void()> ready,
                     std::function<void(TrayCommand)> command) = 0;
    // Safe from any thread; changes the live icon, tooltip and menu at once.
    virtual void show(const TrayView& view) = 0;
    // Removes the icon and ends the loop; safe from any thread, also before run().
    virtual void stop() = 0;
};

// The process's one backend (a hidden message window on Windows, a StatusNotifierItem on Linux).
TrayBackend& platformTray();

} // namespace velmaro
