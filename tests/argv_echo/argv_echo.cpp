#include "argv_echo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "sys/process.h"
#include "sys/self_exe.h"

namespace velmaro::test {

namespace {
void write(std::FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

void sleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Both streams in turns, so that a parent reading one of them only would block us.
void flood(long n) {
    const std::string out(4096, 'o'), err(4096, 'e');
    for (long done = 0; done < n; done += 4096) {
        const auto len = static_cast<size_t>(std::min<long>(4096, n - done));
        write(stdout, out.substr(0, len));
        write(stderr, err.substr(0, len));
    }
}

// Its pid goes to `pidFile` whole (written aside, then renamed), for a test to read.
int startChild(const std::string& pidFile) {
    auto self = selfExePath();
    if (!self)
        return 3;
    auto child = startProgram(
        *self, {"child"},
        {.env = {{"ARGV_ECHO_CHILD", ""}, {"ARGV_ECHO_SLEEP", "60000"}}, .endWithParent = true});
    if (!child)
        return 4;
    std::ofstream(pidFile + ".tmp") << child->pid();
    std::filesystem::rename(pidFile + ".tmp", pidFile);
    sleepMs(60000);
    return 0;
}
} // namespace

int echoMain(const std::vector<std::string>& args) {
    if (auto pidFile = echoEnv("ARGV_ECHO_CHILD"); !pidFile.empty())
        return startChild(pidFile);
    const std::string floodSize = echoEnv("ARGV_ECHO_FLOOD");
    if (!floodSize.empty()) {
        flood(std::stol(floodSize));
        return 0;
    }
    nlohmann::json facts = echoStartFacts();
    facts["args"] = args;
    facts["value"] = echoEnv("ARGV_ECHO_VALUE");
    if (echoEnv("ARGV_ECHO_STDIN") == "1")
        facts["stdin"] = std::string(std::istreambuf_iterator<char>(std::cin), {});
    if (auto record = echoEnv("ARGV_ECHO_RECORD"); !record.empty()) {
        // A line per start, so that a test sees how often a program was started.
        std::ofstream(record, std::ios::app)
            << facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    write(stderr, echoEnv("ARGV_ECHO_STDERR"));
    write(stdout, facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    if (auto ms = echoEnv("ARGV_ECHO_SLEEP"); !ms.empty())
        sleepMs(std::stol(ms));
    auto code = echoEnv("ARGV_ECHO_EXIT");
    return code.empty() ? 0 : std::stoi(code);
}

} // namespace velmaro::test
