// The parts of the window opener, each testable with its inputs given: where the browsers are
// looked for, what they are given, and what runs when none is there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/window.h"

namespace velmaro {

inline constexpr char kWindowTitle[] = "VELMARO VPN";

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
                                          const std::string& windowSize = "1100,860");
std::vector<std::string> editionBrowserArguments();

// The address that goes on the browser's command line (per edition).
Result<std::string> commandLineAddress(const WindowAddress& address);

// The system's default handler for web addresses, with `url` (per edition).
struct Command {
    std::string program; // full path; empty when the handler is not there
    std::vector<std::string> args;
};
Command defaultHandler(const std::string& url, const EnvReader& env);

// Starts `browser` on `url` with a task that waits for its end; when `browser` is empty or
// does not start, starts the default handler without waiting. Failures are ignored.
void launchWindow(const std::string& browser, const std::string& url, const std::string& profileDir,
                  const EnvReader& env);

// False when no graphical session is there to show a window in (Linux without a display):
// nothing is started then, as any browser or handler could only fail.
bool hasDesktop();

// The browser's profile folder: the per-user data directory, evaluated now, and "ui".
std::string browserProfileDir();

} // namespace velmaro
