// The Linux edition's browsers and default handler. Every local user can read a process's
// command line here (/proc/PID/cmdline), so the browser gets a single-use launch address,
// never the session token.
#include <unistd.h>

#include <cstdlib>

#include "shell/browser.h"
#include "sys/process.h"

namespace velmaro {

namespace {
// In order of preference; each name is looked for on PATH first, where the user's own choice
// of that browser wins, then in the places its packages install it.
constexpr const char* kBrowserNames[] = {"chromium", "google-chrome", "microsoft-edge"};
constexpr const char* kBrowserFixedPaths[] = {
    "/usr/bin/chromium",         "/usr/bin/google-chrome",       "/usr/bin/microsoft-edge",
    "/opt/google/chrome/chrome", "/opt/microsoft/msedge/msedge", "/snap/bin/chromium",
};

// The absolute directories of PATH, in order. Empty and relative entries would name the
// current directory, which is nobody's choice of browser.
std::vector<std::string> pathDirs(const std::string& path) {
    std::vector<std::string> dirs;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(pos, end - pos);
        if (dir.starts_with('/'))
            dirs.push_back(dir.ends_with('/') ? dir : dir + "/");
        pos = end + 1;
    }
    return dirs;
}

std::vector<std::string> onPath(const std::string& name, const EnvReader& env) {
    std::vector<std::string> found;
    for (const auto& dir : pathDirs(env("PATH")))
        found.push_back(dir + name);
    return found;
}
} // namespace

std::string processEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

std::vector<std::string> browserCandidates(const EnvReader& env) {
    std::vector<std::string> all;
    for (const char* name : kBrowserNames)
        for (auto& p : onPath(name, env))
            all.push_back(std::move(p));
    for (const char* p : kBrowserFixedPaths)
        all.emplace_back(p);
    return all;
}

std::string firstExisting(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (::access(p.c_str(), X_OK) == 0)
            return p;
    return {};
}

// Chromium's sandbox refuses to start as root; any other user keeps it.
std::vector<std::string> editionBrowserArguments() {
    if (::geteuid() == 0)
        return {"--no-sandbox"};
    return {};
}

Result<std::string> commandLineAddress(const WindowAddress& address) {
    if (!address.launchURL)
        return fail("adresse d'ouverture : aucune source");
    return address.launchURL();
}

Command defaultHandler(const std::string& url, const EnvReader& env) {
    auto candidates = onPath("xdg-open", env);
    std::string program = firstExisting(candidates);
    if (program.empty())
        program = systemProgram("xdg-open");
    return {program, {url}};
}

bool hasDesktop() {
    return !processEnv("DISPLAY").empty() || !processEnv("WAYLAND_DISPLAY").empty();
}

} // namespace velmaro
