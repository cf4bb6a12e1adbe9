// The exit codes of the real executable in its two service roles.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/files.h"
#include "test_util.h"

extern char** environ;

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

class HelperExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* e = std::getenv("VELMARO_TEST_EXE");
        if (!e || !*e)
            GTEST_SKIP() << "VELMARO_TEST_EXE not set (run through ctest)";
        exe = e;
    }
    pid_t start(std::vector<std::string> args, const std::string& state, const std::string& run) {
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore{"VELMARO_STATE=" + state, "VELMARO_RUN=" + run,
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        return pid;
    }
    static int waitExit(pid_t pid, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    bool waitForFile(const std::string& p) {
        for (int i = 0; i < 250; ++i) {
            if (std::filesystem::exists(p))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string exe;
    TempDir tmp;
};

TEST_F(HelperExitTest, DataDirectoryThatCannotBePreparedIsOne) {
    ASSERT_TRUE(writeFile(tmp.file("file"), "x"));
    EXPECT_EQ(waitExit(start({"--helper"}, tmp.file("file/state"), tmp.file("run"))), 1);
}

TEST_F(HelperExitTest, PipeThatCannotBeCreatedIsTwoAndStopIsZero) {
    pid_t first = start({"--helper"}, tmp.file("state"), tmp.file("run"));
    ASSERT_TRUE(waitForFile(tmp.file("run/helper.sock")));
    EXPECT_EQ(waitExit(start({"--helper"}, tmp.file("state"), tmp.file("run"))), 2);
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitExit(first), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("run/helper.sock")));
    // A run folder that cannot exist.
    ASSERT_TRUE(writeFile(tmp.file("runfile"), "x"));
    EXPECT_EQ(waitExit(start({"--helper"}, tmp.file("state"), tmp.file("runfile/run"))), 2);
}

TEST_F(HelperExitTest, TunnelServiceOutsideTheServiceLayerFails) {
    const std::string state = tmp.file("state");
    // Another path: refused at once.
    EXPECT_EQ(waitExit(start({"--tunnelservice", "/etc/passwd"}, state, tmp.file("run"))), 1);
    // The right path, but started from a console rather than by the service layer.
    EXPECT_EQ(waitExit(start({"--tunnelservice", state + "/Configurations/velmarovpn.conf.dpapi"},
                             state, tmp.file("run"))),
              1);
}

} // namespace
} // namespace velmaro::test
