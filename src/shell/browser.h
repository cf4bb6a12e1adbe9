// The parts of the window opener, each testable with its inputs given: where the browsers are
// looked for, what they are given, and what runs when none is there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/window.h"
#include "sys/process.h"

namespace velmaro {

inline constexpr char kWindowTitle[] = "VELMARO VPN";
inline constexpr char kWindowSize[] = "1100,860"; // the application window's, in pixels

// Reads one environment variable; empty when unset.
using EnvReader = std::function<std::string(const std::string&)>;
std::string processEnv(const std::string& name); // this process's environment

// The browser candidates in order of preference (per edition).
std::vector<std::string> browserCandidates(const EnvReader& env);
// The first path with an entry on the file system (on Linux: an executable one), or empty.
std::string firstExisting(const std::vector<std::string>& paths);

// The browser's arguments: application mode on `url`, the window size, the product's own
// profile folder and no first-run screens, default-browser question, sync or extensions;
// then what the edition adds (Linux: --no-sandbox when running as root).
std::vector<std::string> browserArguments(const std::string& url, const std::string& profileDir,
                                          const std::string& windowSize = kWindowSize);
std::vector<std::string> editionBrowserArguments();

// The address that goes on the browser's command line (per edition).
Result<std::string> commandLineAddress(const WindowAddress& address);

// The system's default handler for web addresses, with `url` (per edition).
struct Command {
    std::string program; // full path; empty when the handler is not there
    std::vector<std::string> args;
};
Command defaultHandler(const std::string& url, const EnvReader& env);

// What a browser window is opened on, and how its process is started.
struct BrowserWindow {
    std::string url;
    std::string profileDir;
    std::string windowSize = kWindowSize;
    bool ownProcessGroup = false; // as ProcessOptions::ownProcessGroup
};

// Starts `browser` (its output discarded) on the window; when `browser` is empty or does not
// start, starts the default handler on the address without waiting for it and returns none.
// The handler's failure is ignored.
std::optional<Process> startBrowserWindow(const std::string& browser, const BrowserWindow& window,
                                          const EnvReader& env);

// startBrowserWindow with the application window's size, the browser left to run on its own.
void launchWindow(const std::string& browser, const std::string& url, const std::string& profileDir,
                  const EnvReader& env);

// False when no graphical session is there to show a window in (Linux without a display):
// nothing is started then, as any browser or handler could only fail.
bool hasDesktop();

// The browser's profile folder: the per-user data directory, evaluated now, and "ui".
std::string browserProfileDir();

} // namespace velmaro
