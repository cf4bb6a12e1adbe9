// Running real programs through sys/process.h, on both editions: a small program writes back
// what it received (tests/argv_echo), so that arguments, input, output, exit codes, deadlines
// and the detached and end-with-parent forms are seen from the other side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "process_cases.h"
#include "process_echo.h"
#include "process_probe.h"
#include "scoped_env.h"
#include "sys/process.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessOptions captured(std::vector<std::pair<std::string, std::string>> env = {}) {
    return {.output = Output::Capture, .env = std::move(env)};
}

TEST(ProcessRun, EveryAwkwardArgumentArrivesUnchanged) {
    std::vector<std::string> args;
    for (const auto& c : quoteCases())
        args.push_back(c.arg);
    auto r = runProgram(echoProgram(), args, captured());
    ASSERT_TRUE(r) << r.error().text;
    auto got = echoed(r->out)["args"];
    ASSERT_EQ(got.size(), args.size()) << r->out;
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(got[i], args[i]) << "argument [" << args[i] << "]";
}

TEST(ProcessRun, ProgramPathWithSpacesAndAccents) {
    TempDir dir;
    const auto folder = std::filesystem::path(dir.str()) / "dossier à espaces";
    std::filesystem::create_directories(folder);
    const auto copy = folder / std::filesystem::path(echoProgram()).filename();
    std::filesystem::copy_file(echoProgram(), copy);
    auto r = runProgram(copy.string(), {"a b", "c"}, captured());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(echoed(r->out)["args"], (std::vector<std::string>{"a b", "c"}));
}

TEST(ProcessRun, ExitCodeAndBothStreamsCaptured) {
    auto r = runProgram(echoProgram(), {},
                        captured({{"ARGV_ECHO_EXIT", "7"}, {"ARGV_ECHO_STDERR", "attention"}}));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exitCode, 7);
    EXPECT_EQ(r->err, "attention");
    EXPECT_TRUE(echoed(r->out).is_object()) << r->out;
}

TEST(ProcessRun, StandardInputDataArrivesWholeThenEnds) {
    // Larger than a pipe's buffer: written while the output is read.
    std::string data;
    while (data.size() < 300000)
        data += "clé privée = abc\r\n\t" + std::to_string(data.size());
    ProcessOptions opts = captured({{"ARGV_ECHO_STDIN", "1"}});
    opts.stdinData = data;
    auto r = runProgram(echoProgram(), {}, opts);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(echoed(r->out)["stdin"] == data);
}

TEST(ProcessRun, OutputAndErrorDrainedTogether) {
    // The program alternates between the two streams, a megabyte each: reading one only
    // would leave both blocked.
    auto r = runProgram(echoProgram(), {}, captured({{"ARGV_ECHO_FLOOD", "1048576"}}));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->out, std::string(1048576, 'o'));
    EXPECT_EQ(r->err, std::string(1048576, 'e'));
}

TEST(ProcessRun, ExtraEnvironmentReplacesOurs) {
    ScopedEnv env;
    env.set("ARGV_ECHO_VALUE", "la notre"); // plain ASCII: set through the C runtime
    auto inherited = runProgram(echoProgram(), {}, captured());
    auto replaced = runProgram(echoProgram(), {}, captured({{"ARGV_ECHO_VALUE", "la sienne é"}}));
    ASSERT_TRUE(inherited && replaced);
    EXPECT_EQ(echoed(inherited->out)["value"], "la notre");
    EXPECT_EQ(echoed(replaced->out)["value"], "la sienne é");
}

TEST(ProcessRun, DeadlinePassedKillsTheProgram) {
    ProcessOptions opts = captured({{"ARGV_ECHO_SLEEP", "30000"}});
    opts.timeout = 300ms;
    const auto start = Clock::now();
    auto r = runProgram(echoProgram(), {}, opts);
    EXPECT_FALSE(r);
    EXPECT_LT(Clock::now() - start, 10s);

    auto p = startProgram(echoProgram(), {}, opts);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_FALSE(p->wait(300ms));
    EXPECT_FALSE(p->running()) << "killed at the deadline";
    EXPECT_FALSE(processAlive(p->pid()));
}

TEST(ProcessRun, RunCheckedGivesOutputOrTheProgramsMessage) {
    auto ok = runChecked(echoProgram(), {"x"});
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(echoed(*ok)["args"], std::vector<std::string>{"x"});

    auto bad = runChecked(echoProgram(), {},
                          {.env = {{"ARGV_ECHO_EXIT", "2"}, {"ARGV_ECHO_STDERR", "refusé\n"}}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text.starts_with("argv-echo")) << bad.error().text;
    EXPECT_TRUE(bad.error().text.ends_with(" : refusé")) << bad.error().text;
}

TEST(ProcessRun, OnlyAbsolutePathsOfExistingPrograms) {
    for (const std::string path : {"", "argv-echo", "./argv-echo", "tests/argv-echo"}) {
        EXPECT_FALSE(runProgram(path, {})) << path;
        EXPECT_FALSE(startProgram(path, {})) << path;
        EXPECT_FALSE(startDetached(path, {})) << path;
    }
    EXPECT_EQ(runProgram("", {}).error().text, "programme système introuvable");
    const std::string missing = echoProgram() + "-absent";
    for (const auto& e : {runProgram(missing, {}).error(), startDetached(missing, {}).error()}) {
        EXPECT_TRUE(e.notFound) << e.text;
        EXPECT_NE(e.text.find("-absent"), std::string::npos) << e.text;
    }
    EXPECT_EQ(systemProgram("velmaro-no-such-program"), "");
}

TEST(ProcessRun, StartedProgramRunsUntilKilledOrWaitedFor) {
    auto p = startProgram(echoProgram(), {},
                          {.output = Output::Discard, .env = {{"ARGV_ECHO_SLEEP", "30000"}}});
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_TRUE(p->running());
    EXPECT_TRUE(processAlive(p->pid()));
    p->kill();
    EXPECT_FALSE(p->running());
    EXPECT_TRUE(p->wait(1s)) << "an ended program is waited for at once";

    auto q = startProgram(echoProgram(), {"y"}, captured({{"ARGV_ECHO_EXIT", "5"}}));
    ASSERT_TRUE(q);
    auto r = q->wait(kNoDeadline);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exitCode, 5);
    EXPECT_EQ(echoed(r->out)["args"], std::vector<std::string>{"y"});
    EXPECT_EQ(q->wait(kNoDeadline)->exitCode, 5) << "the same code again";
}

TEST(ProcessRun, DetachedProgramRunsOnItsOwn) {
    auto pid = startDetached(echoProgram(), {},
                             {.output = Output::Discard, .env = {{"ARGV_ECHO_SLEEP", "30000"}}});
    ASSERT_TRUE(pid) << pid.error().text;
    EXPECT_GT(*pid, 0);
    EXPECT_TRUE(eventually([&] { return processAlive(*pid); }, 2s));
    endProcess(*pid);
    EXPECT_FALSE(startDetached(echoProgram(), {}, {.output = Output::Capture}))
        << "nobody would read its output";
}

TEST(ProcessRun, EndsWithItsParent) {
    TempDir dir;
    const std::string pidFile = dir.file("child.pid");
    auto parent = startProgram(echoProgram(), {},
                               {.output = Output::Discard, .env = {{"ARGV_ECHO_CHILD", pidFile}}});
    ASSERT_TRUE(parent) << parent.error().text;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }, 10s));
    int child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processAlive(child));
    parent->kill();
    EXPECT_TRUE(eventually([&] { return !processAlive(child); }, 5s))
        << "the program outlived the process that started it";
    endProcess(child);
}

} // namespace
} // namespace velmaro::test
