#include <windows.h>

#include "core/files.h"
#include "install/install_platform.h"
#include "sys/command_line.h"
#include "sys/process.h"

namespace velmaro {

Status makeInstallFolder(const std::string& dir) {
    return makeDirs(dir);
}

Status finishInstalledExe(const std::string&) {
    return {};
}

// The folder holds the running uninstaller, and the launcher waiting for it may run from there
// too: a command interpreter outlives them, waits about three seconds, then removes the folder
// and, while something still runs from it, tries again every second or so for five minutes.
Status removeInstallFolder(const std::string& dir) {
    auto quoted = cmdQuotedPath(dir);
    if (!quoted)
        return fail(quoted.error());
    const std::string cmd = systemProgram("cmd.exe"), ping = systemProgram("PING.EXE");
    // Unquoted, so that the line does not begin with a quote, which cmd would strip together
    // with the last one: the system directory's path holds nothing cmd reads specially.
    if (ping.empty() || ping.find_first_of(" \t\"%&|<>^()") != std::string::npos)
        return fail(std::string("programme système introuvable : PING.EXE"));
    const std::string pause = ping + " -n 2 127.0.0.1 >nul";
    const std::string tail = "/d /c " + ping + " -n 4 127.0.0.1 >nul & for /l %i in (1,1,300) do @if exist " +
                             *quoted + " (rmdir /s /q " + *quoted + " 2>nul & if exist " +
                             *quoted + " " + pause + ")";
    auto p = startRawCommandLine(cmd, tail,
                                 {.output = Output::Discard,
                                  .hideWindow = true,
                                  .console = WindowsConsole::Detached});
    if (!p)
        return fail(p.error());
    return {};
}

} // namespace velmaro
