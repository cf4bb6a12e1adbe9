// The Windows edition's window: Edge or Chrome from their install folders, the default
// handler through rundll32, and the window found by its title. Another user cannot read this
// user's processes' command lines, so the browser gets the open address itself.
#include "core/wide_windows.h"
#include "shell/browser.h"
#include "shell/user32_windows.h"
#include "sys/process.h"

namespace velmaro {

namespace {
constexpr const char* kEdge = "\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr const char* kChrome = "\\Google\\Chrome\\Application\\chrome.exe";
} // namespace

std::string processEnv(const std::string& name) {
    return narrow(envVar(widen(name).c_str()));
}

std::vector<std::string> browserCandidates(const EnvReader& env) {
    std::vector<std::string> all;
    for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        const std::string dir = env(base);
        if (dir.empty())
            continue;
        all.push_back(dir + kEdge);
        all.push_back(dir + kChrome);
    }
    return all;
}

std::string firstExisting(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (::GetFileAttributesW(widen(p).c_str()) != INVALID_FILE_ATTRIBUTES)
            return p;
    return {};
}

std::vector<std::string> editionBrowserArguments() {
    return {};
}

Result<std::string> commandLineAddress(const WindowAddress& address) {
    return address.openURL;
}

Command defaultHandler(const std::string& url, const EnvReader&) {
    return {systemProgram("rundll32.exe"), {"url.dll,FileProtocolHandler", url}};
}

bool hasDesktop() {
    return true;
}

bool focusWindow() {
    const User32& u = user32();
    if (!u.findWindowW)
        return false;
    HWND w = u.findWindowW(nullptr, widen(kWindowTitle).c_str());
    if (!w)
        return false;
    if (u.showWindow)
        u.showWindow(w, SW_RESTORE);
    if (u.setForegroundWindow)
        u.setForegroundWindow(w);
    return true;
}

} // namespace velmaro
