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

Status removeHelperLeftovers() {
    return {};
}

// The folder holds the running uninstaller, and the launcher waiting for it may run from there
// too: a command interpreter outlives them, waits about three seconds, removes the folder and,
// should something still run from it, tries again after longer and longer pauses (about two
// minutes in all). The attempts are written out one after the other: no loop or condition of
// the interpreter is needed, so every interpreter runs it the same way.
Status removeInstallFolder(const std::string& dir) {
    auto quoted = cmdQuotedPath(dir);
    if (!quoted)
        return fail(quoted.error());
    const std::string cmd = systemProgram("cmd.exe"), ping = systemProgram("PING.EXE");
    // Unquoted, so that the line does not begin with a quote, which cmd would strip together
    // with the last one: the system directory's path holds nothing cmd reads specially.
    if (ping.empty() || ping.find_first_of(" \t\"%&|<>^()") != std::string::npos)
        return fail(std::string("programme système introuvable : PING.EXE"));
    std::string tail = "/d /c ";
    bool first = true;
    for (int echoes : {4, 3, 6, 11, 21, 41}) {
        if (!first)
            tail += " & ";
        first = false;
        tail += ping + " -n " + std::to_string(echoes) + " 127.0.0.1 >nul & rmdir /s /q " +
                *quoted + " 2>nul";
    }
    auto p = startRawCommandLine(
        cmd, tail,
        {.output = Output::Discard, .hideWindow = true, .console = WindowsConsole::Detached});
    if (!p)
        return fail(p.error());
    return {};
}

} // namespace velmaro
