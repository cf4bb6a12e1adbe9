// What only the Linux edition's process starts promise: fixed program locations, an empty
// signal mask for the program, no SIGPIPE for us, a detached program outside our session.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "process_echo.h"
#include "process_probe.h"
#include "scoped_env.h"
#include "sys/process.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

// Blocks signals in this thread for a test, as the helper blocks its stop signals.
class BlockedSignals {
public:
    explicit BlockedSignals(std::initializer_list<int> signals) {
        sigset_t set;
        sigemptyset(&set);
        for (int s : signals)
            sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

TEST(ProcessSpawnLinux, SystemProgramsFromFixedPlacesOnly) {
    const std::string sh = systemProgram("sh");
    EXPECT_TRUE(sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;

    TempDir dir;
    const std::string planted = dir.file("velmaro-planted-tool");
    ASSERT_TRUE(writeFile(planted, "#!/bin/sh\n", 0755));
    ScopedEnv env;
    env.set("PATH", dir.str() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    EXPECT_EQ(systemProgram("velmaro-planted-tool"), "") << "PATH is never searched";
}

TEST(ProcessSpawnLinux, ProgramStartsWithNoBlockedSignal) {
    BlockedSignals blocked{SIGTERM, SIGINT, SIGHUP};
    // The program reads its own mask: through a shell, the shell's mask while it waits for
    // its child would be read instead.
    auto r = runChecked("/bin/grep", {"SigBlk", "/proc/self/status"});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "SigBlk:\t0000000000000000\n");

    TempDir dir;
    const std::string out = dir.file("mask");
    auto pid = startDetached("/bin/sh", {"-c", "exec grep SigBlk /proc/self/status > " + out});
    ASSERT_TRUE(pid) << pid.error().text;
    ASSERT_TRUE([&] {
        for (int i = 0; i < 250 && readFile(out).value_or("").empty(); ++i)
            std::this_thread::sleep_for(20ms);
        return !readFile(out).value_or("").empty();
    }());
    EXPECT_EQ(*readFile(out), "SigBlk:\t0000000000000000\n");
}

// The helper and the runner ignore SIGPIPE; an ignored signal survives exec, so the programs
// they start must get the default back.
TEST(ProcessSpawnLinux, ProgramGetsTheDefaultSigpipeBack) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    auto r = runChecked("/bin/grep", {"SigIgn", "/proc/self/status"});
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(r) << r.error().text;
    const auto mask = std::stoull(r->substr(r->find('\t') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << *r;
}

TEST(ProcessSpawnLinux, ProgramThatIgnoresItsInputRaisesNoSigpipeHere) {
    // /bin/true ends without reading: our writes then find no reader.
    auto r = runProgram("/bin/true", {}, {.stdinData = std::string(4 << 20, 'x')});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exitCode, 0);
}

TEST(ProcessSpawnLinux, KilledBySignalHasNoExitCode) {
    auto r = runProgram("/bin/sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exitCode, -1);
}

TEST(ProcessSpawnLinux, DetachedIsNobodysChildInASessionOfItsOwn) {
    auto pid = startDetached(echoProgram(), {}, {.env = {{"ARGV_ECHO_SLEEP", "30000"}}});
    ASSERT_TRUE(pid) << pid.error().text;
    // The session of the first child, which ended: not ours, and the program, not being its
    // leader, can never take a controlling terminal.
    EXPECT_NE(::getsid(*pid), ::getsid(0));
    EXPECT_NE(::getsid(*pid), *pid);
    EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    endProcess(*pid);
}

TEST(ProcessSpawnLinux, RawCommandLineIsWindowsOnly) {
    auto p = startRawCommandLine("/bin/sh", "-c true");
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().text.find("Windows"), std::string::npos) << p.error().text;
}

} // namespace
} // namespace velmaro::test
