#include <windows.h>

#include "core/wide_windows.h"
#include "install/setup_window.h"

namespace velmaro {

std::string setupProfileDir() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    std::wstring dir =
        n > 0 && n <= MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows\\Temp\\");
    if (dir.back() != L'\\')
        dir += L'\\';
    return narrow(dir + L"velmaro-vpn-setup");
}

void closeSetupWindow(Process& browser) {
    // /T ends the browser's own child processes as well.
    const std::string taskkill = systemProgram("taskkill.exe");
    ProcessOptions opts;
    opts.output = Output::Discard;
    opts.console = WindowsConsole::NoWindow;
    opts.timeout = std::chrono::seconds(30);
    auto r = runProgram(taskkill, {"/F", "/T", "/PID", std::to_string(browser.pid())}, opts);
    // Where taskkill cannot end the tree (Wine refuses /T), the browser itself still goes.
    if (!r || r->exitCode != 0)
        browser.kill();
}

} // namespace velmaro
