// What the tray shows for each tunnel state, and what its connect entry does when clicked.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/tray_backend.h"

namespace velmaro {

// How often the tray reads the snapshot.
inline constexpr std::chrono::milliseconds kTrayPeriod{1200};

// The tunnel state of a snapshot: "blocked" while its `blocked` is true (paired or not) and no
// disconnect is under way; else its `tunnel`.`state` text (empty when not a text), or
// "unpaired" for a snapshot without a `tunnel` record.
std::string trayObservedState(const nlohmann::json& snapshot);

// The view for `state`. Some rows keep part of the view shown before (`before`): "connecting"
// and "disconnecting" keep the connect entry's enabled state, an unknown state its title.
TrayView trayViewFor(const std::string& state, const TrayView& before);

// One menu entry. Ids are fixed, so that a click names its entry across view changes; 0 is the
// menu's root.
struct TrayMenuEntry {
    int id = 0;
    bool separator = false;
    std::string label;
    bool enabled = true;
    std::optional<TrayCommand> command;
};

// The six entries, top to bottom, for a view.
std::vector<TrayMenuEntry> trayMenuEntries(const TrayView& view);

// The connect entry's choice, taken from a snapshot of the moment of the click: true to
// disconnect ("on", "connecting" or "blocked"), false to connect.
bool trayClickDisconnects(const nlohmann::json& snapshot);

} // namespace velmaro
