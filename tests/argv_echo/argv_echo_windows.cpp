#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "argv_echo.h"
#include "core/wide_windows.h"

namespace velmaro::test {

std::string echoEnv(const char* name) {
    return narrow(envVar(widen(name).c_str()));
}

// "show": the window state asked for at start (-1 when none was); "consoleWindow": a visible
// console window exists; "console": a console is attached at all.
nlohmann::json echoStartFacts() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ::GetStartupInfoW(&si);
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    const bool hasConsole = console != INVALID_HANDLE_VALUE;
    if (hasConsole)
        ::CloseHandle(console);
    return {{"show", (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1},
            {"consoleWindow", ::GetConsoleWindow() != nullptr},
            {"console", hasConsole}};
}

} // namespace velmaro::test

// The arguments as the C runtime parsed the command line: that parser is what the quoting of
// sys/command_line.h must satisfy.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(velmaro::narrow(argv[i]));
    return velmaro::test::echoMain(args);
}
