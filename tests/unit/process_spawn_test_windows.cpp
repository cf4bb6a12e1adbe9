// What only the Windows edition's process starts promise: programs of the system directory,
// the window and console asked for, and the raw command line that cmd.exe needs.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/files.h"
#include "core/wide_windows.h"
#include "process_echo.h"
#include "sys/command_line.h"
#include "sys/process.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

TEST(ProcessSpawnWindows, SystemProgramsFromTheSystemDirectory) {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(systemProgram("cmd.exe"), narrow(std::wstring(dir, n)) + "\\cmd.exe");
}

// As the echo program finds out: a console is attached when CONOUT$ opens.
bool haveConsole() {
    HANDLE h = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(h);
    return true;
}

// A program without a flag shares our console, whether we have one or not (under Wine with
// redirected output we have none); CREATE_NO_WINDOW gives it one of its own, without a
// window; DETACHED_PROCESS gives it none.
TEST(ProcessSpawnWindows, WindowAndConsoleAsAsked) {
    const bool ours = haveConsole();
    struct Case {
        const char* what;
        ProcessOptions opts;
        int show;
        bool console;
    };
    const Case cases[] = {
        {"default", {}, -1, ours},
        {"hidden", {.hideWindow = true}, SW_HIDE, ours},
        {"no window", {.hideWindow = true, .console = WindowsConsole::NoWindow}, SW_HIDE, true},
        {"detached", {.console = WindowsConsole::Detached}, -1, false},
    };
    for (const auto& c : cases) {
        ProcessOptions opts = c.opts;
        opts.output = Output::Capture;
        auto r = runProgram(echoProgram(), {}, opts);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text;
        auto facts = echoed(r->out);
        EXPECT_EQ(facts["show"], c.show) << c.what;
        EXPECT_EQ(facts["console"], c.console) << c.what << ": " << r->out;
        EXPECT_EQ(facts["consoleWindow"], false) << c.what << ": " << r->out;
    }
}

TEST(ProcessSpawnWindows, RawTailReachesCmdAsWritten) {
    const std::string cmd = systemProgram("cmd.exe");
    ASSERT_FALSE(cmd.empty());
    auto exit = startRawCommandLine(cmd, "/c exit 7", {.console = WindowsConsole::NoWindow});
    ASSERT_TRUE(exit) << exit.error().text;
    EXPECT_EQ(exit->wait(std::chrono::seconds(20))->exitCode, 7);

    TempDir dir;
    const std::string file = dir.file("un fichier & co.txt");
    ASSERT_TRUE(writeFile(file, "contenu lu par cmd", 0600));
    auto quoted = cmdQuotedPath(file);
    ASSERT_TRUE(quoted) << quoted.error().text;
    auto type =
        startRawCommandLine(cmd, "/c type " + *quoted,
                            {.output = Output::Capture, .console = WindowsConsole::NoWindow});
    ASSERT_TRUE(type) << type.error().text;
    auto r = type->wait(std::chrono::seconds(20));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exitCode, 0) << r->err;
    EXPECT_EQ(r->out.substr(0, 18), "contenu lu par cmd") << r->out;
}

} // namespace
} // namespace velmaro::test
