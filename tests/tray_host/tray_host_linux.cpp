// The notification host of the desktop lab test, as a program driven line by line: it takes the
// StatusNotifierWatcher's name on the bus named by its argument (else DBUS_SESSION_BUS_ADDRESS)
// and answers each command on standard input with one JSON line on standard output. Items that
// register are announced on lines of their own: {"event":"registered","item":NAME}.
//
//   state          the last registered item's title, tooltip and which status icon its pixmaps
//                  are (compared with the renderer's pixels at every size), and its 32 px pixel
//                  at column 16, row 8 as AARRGGBB
//   menu           the menu's entries (id, type, label, enabled) from GetLayout
//   click ID       the Event "clicked" on entry ID, as a host sends it when the user picks it
//   activate       the item's Activate, a left click on the icon
//   owner          whether the item's bus name still has an owner
//   notifications  the Notify calls received as the desktop's notification server, whose name
//                  the host also owns: summary, body, id, replaced id, sender
//   notify-click ID  the server's ActionInvoked "default" for notification ID, a click on it
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/status_icon.h"
#include "tray_host/host_linux.h"
#include "tray_host/notification_server_linux.h"

namespace velmaro::test {
namespace {

std::mutex outputMu;
void say(const nlohmann::json& line) {
    std::lock_guard lock(outputMu);
    std::cout << line.dump() << std::endl;
}

bool isRendered(const Pixmap& p, StatusIcon icon) {
    return p.width == p.height && p.argb == renderedArgb(p.width, icon);
}

// The status icon every pixmap of the list is, or "other".
std::string iconName(const std::vector<Pixmap>& pixmaps) {
    const std::pair<StatusIcon, const char*> icons[] = {
        {StatusIcon::Green, "green"}, {StatusIcon::Grey, "grey"}, {StatusIcon::Amber, "amber"}};
    for (const auto& [icon, name] : icons) {
        bool all = !pixmaps.empty();
        for (const Pixmap& p : pixmaps)
            all = all && isRendered(p, icon);
        if (all)
            return name;
    }
    return "other";
}

std::string samplePixel(const std::vector<Pixmap>& pixmaps) {
    for (const Pixmap& p : pixmaps)
        if (p.width == 32 && p.argb.size() == 32 * 32 * 4) {
            const std::uint8_t* px = &p.argb[(8 * 32 + 16) * 4];
            char hex[9];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", px[0], px[1], px[2], px[3]);
            return hex;
        }
    return "";
}

class Session {
public:
    Session(TrayHost& host, NotificationServer& server) : host_(host), server_(server) {}

    void registered(const std::string& item) {
        std::lock_guard lock(mu_);
        item_ = item;
    }

    nlohmann::json answer(const std::string& line) {
        const std::string item = current();
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        if (command == "notifications") {
            nlohmann::json calls = nlohmann::json::array();
            for (const NotifyCall& c : server_.calls())
                calls.push_back({{"summary", c.summary},
                                 {"body", c.body},
                                 {"id", c.id},
                                 {"replaces", c.replaces},
                                 {"sender", c.sender}});
            return {{"notifications", calls}};
        }
        if (command == "notify-click" && space != std::string::npos)
            return {{"ok", server_.invoke(std::stoul(line.substr(space + 1)))}};
        if (item.empty())
            return {{"error", "no item has registered"}};
        if (command == "state") {
            // Each property is a call of its own, and the item may change between them: the
            // texts the tests wait for are read first, so a view that shows the new text also
            // has the icon that came with it (the item applies a view in one step).
            const std::string tooltip =
                toolTipText(host_.property(item, kTrayItemPath, kTrayItemInterface, "ToolTip"));
            const std::string title =
                stringOf(host_.property(item, kTrayItemPath, kTrayItemInterface, "Title"));
            VariantRef icons =
                host_.property(item, kTrayItemPath, kTrayItemInterface, "IconPixmap");
            const auto pixmaps = icons ? decodePixmaps(icons.get()) : std::vector<Pixmap>{};
            return {{"title", title},
                    {"tooltip", tooltip},
                    {"icon", iconName(pixmaps)},
                    {"pixel", samplePixel(pixmaps)}};
        }
        if (command == "menu") {
            std::string error;
            auto layout = getLayout(host_, item, 0, &error);
            if (!layout)
                return {{"error", error}};
            nlohmann::json entries = nlohmann::json::array();
            for (const MenuNode& e : layout->root.children)
                entries.push_back(
                    {{"id", e.id}, {"type", e.type}, {"label", e.label}, {"enabled", e.enabled}});
            return {{"revision", layout->revision}, {"entries", entries}};
        }
        if (command == "click" && space != std::string::npos) {
            const int id = std::atoi(line.c_str() + space + 1);
            return reply(host_.call(
                item, kTrayMenuPath, kTrayMenuInterface, "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &lastError_));
        }
        if (command == "activate")
            return reply(host_.call(item, kTrayItemPath, kTrayItemInterface, "Activate",
                                    g_variant_new("(ii)", 0, 0), &lastError_));
        if (command == "owner")
            return {{"owner", host_.hasOwner(item)}};
        return {{"error", "unknown command: " + line}};
    }

private:
    std::string current() {
        std::lock_guard lock(mu_);
        return item_;
    }
    nlohmann::json reply(const VariantRef& result) {
        if (result)
            return {{"ok", true}};
        return {{"ok", false}, {"error", lastError_}};
    }

    TrayHost& host_;
    NotificationServer& server_;
    std::mutex mu_;
    std::string item_;
    std::string lastError_;
};

} // namespace
} // namespace velmaro::test

int main(int argc, char** argv) {
    using namespace velmaro::test;
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = argc > 1 ? argv[1] : env ? env : "";
    TrayHost host(address);
    if (!host.ownsName()) {
        say({{"error", host.error()}});
        return 1;
    }
    NotificationServer server(address);
    if (!server.ownsName()) {
        say({{"error", server.error()}});
        return 1;
    }
    Session session(host, server);
    // Registrations are announced as they come, between the answers.
    std::thread([&host, &session] {
        for (;;)
            if (auto item = host.nextRegistration(std::chrono::hours(1))) {
                session.registered(*item);
                say({{"event", "registered"}, {"item", *item}});
            }
    }).detach();
    say({{"event", "ready"}});
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty())
            say(session.answer(line));
    // The announcing thread is still waiting: leave without unwinding past it.
    std::fflush(stdout);
    std::_Exit(0);
}
