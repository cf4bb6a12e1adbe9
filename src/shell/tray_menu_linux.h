// The tray's menu as the com.canonical.dbusmenu interface shows it to the notification host,
// which draws the menu itself: we only describe the entries and receive their clicks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/tray_view.h"

namespace velmaro {

inline constexpr const char* kTrayMenuPath = "/MenuBar";
inline constexpr const char* kTrayMenuInterface = "com.canonical.dbusmenu";

// The menu object; lives on the tray's loop thread, which alone calls it.
class TrayMenu {
public:
    explicit TrayMenu(const TrayView& view);

    static GDBusInterfaceInfo* interfaceInfo();
    // Answers a method call. A click on an enabled entry gives its command, for the caller to
    // run once the reply is sent.
    std::optional<TrayCommand> call(const char* method, GVariant* params,
                                    GDBusMethodInvocation* invocation);
    // A new reference to the property's value, or null for an unknown name.
    GVariant* property(const char* name) const;
    // Takes the view's titles and states, telling the host what changed.
    void update(const TrayView& view, GDBusConnection* bus);

private:
    const TrayMenuEntry* find(int id) const;
    GVariant* layout(int parentId, int depth, const std::vector<std::string>& names) const;

    std::vector<TrayMenuEntry> entries_;
    guint revision_ = 1;
};

} // namespace velmaro
