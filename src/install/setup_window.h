// The setup wizard's browser window: its own size and profile folder, no search for an
// existing window (the installer's stop step must not take it for the application's).
#pragma once

#include <optional>
#include <string>

#include "sys/process.h"

namespace velmaro {

// Where the wizard's browser keeps its profile: private to the user on Linux (the runtime
// folder), the temporary folder on Windows.
std::string setupProfileDir();
// Opens the window on `url`; the browser process, or none when the fallback handler was used.
std::optional<Process> openSetupWindow(const std::string& url);
// Ends the browser and every process it started (taskkill /T on Windows, its process group
// on Linux), and waits for that.
void closeSetupWindow(Process& browser);

} // namespace velmaro
