// The account client's Linux edition (libcurl) against a simulator that each test starts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "account_wire_cases.h"

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "test_util.h"

extern char** environ;

namespace velmaro::test {

namespace {
pid_t simulatorPid = -1;

// Starts the simulator on a system-chosen loopback port and reads the port it prints.
std::string startSimulator(const char* exe, const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {exe, "--listen", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&simulatorPid, exe, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        simulatorPid = -1;
        return {};
    }
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    return line.empty() ? std::string() : "http://127.0.0.1:" + line;
}
} // namespace

const char* simulatorExe() {
    const char* exe = std::getenv("VELMARO_SIMULATOR");
#ifdef VELMARO_SIMULATOR_PATH
    if (!exe || !*exe)
        exe = VELMARO_SIMULATOR_PATH;
#endif
    return exe && *exe ? exe : nullptr;
}

std::string acquireSimulator() {
    if (const char* url = std::getenv("VELMARO_SIMULATOR_URL"); url && *url)
        return url;
    const char* exe = simulatorExe();
    return exe ? startSimulator(exe) : std::string();
}

void releaseSimulator() {
    if (simulatorPid <= 0)
        return;
    kill(simulatorPid, SIGTERM);
    waitpid(simulatorPid, nullptr, 0);
    simulatorPid = -1;
}

bool connectionPoolIsProcessWide() {
    return false;
}

void setEnvVar(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// The shared transport takes its proxy from the environment; the exit-address client
// never uses one. A proxy on a closed port tells the two apart.
TEST_F(AccountWire, ProxyFromTheEnvironmentExceptForTheExitAddress) {
    const std::string token = pairDevice();
    const std::string proxy = closedLoopbackUrl();
    setEnvVar("http_proxy", proxy.c_str());
    setEnvVar("NO_PROXY", nullptr);
    setEnvVar("no_proxy", nullptr);
    const Client viaProxy = clientWith(token); // a fresh transport reads the variable now
    const auto r = viaProxy.call("status");
    const auto direct = newExitAddressClient(viaProxy)->call("ip");
    setEnvVar("http_proxy", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Impossible de joindre VELMARO. Vérifiez votre connexion.");
    EXPECT_TRUE(direct) << (direct ? "" : direct.error().text);
}

// libcurl does not support one connection passing between threads that run at once, so a
// connection stays with the pooled handle that opened it (the pool keeps four idle ones):
// of eight connections opened at once, the next eight calls at once find only the four
// that stayed with a kept handle; the others closed with their handles.
TEST_F(AccountWire, ConnectionsStayWithTheirHandle) {
    const std::string token = pairDevice();
    const Client c = clientWith(token);
    auto eightAtOnce = [&] {
        control("reset");
        fault({{"action", "status"}, {"count", 8}, {"delay_ms", 300}});
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] { EXPECT_TRUE(c.call("status")); });
        for (auto& t : threads)
            t.join();
        return connectionsSeen();
    };
    const auto first = eightAtOnce();
    EXPECT_EQ(first.size(), 8u);
    const auto second = eightAtOnce();
    size_t again = 0;
    for (const auto& conn : second)
        again += first.count(conn);
    EXPECT_GE(again, 1u) << "kept-alive connections are still reused";
    EXPECT_LE(again, 4u) << "a connection outlived its handle and passed to another";
}

// The pairing and unpairing hooks get the device's public key and addresses as separate
// arguments (no shell in between), and a failing pairing hook refuses the pairing.
TEST(AccountSimulatorHooks, RunWithTheDeviceKeyAndAddresses) {
    const char* exe = simulatorExe();
    if (!exe)
        GTEST_SKIP() << "no simulator";
    TempDir dir;
    const std::string log = dir.file("hook.log"), hook = dir.file("hook"),
                      failing = dir.file("fail");
    {
        std::ofstream(hook) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '" << log
                            << "'; done\necho >> '" << log << "'\n";
        std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    }
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);

    auto pairOnce = [&](const std::vector<std::string>& args) -> std::pair<Status, pairResp> {
        const std::string base = startSimulator(exe, args);
        EXPECT_FALSE(base.empty());
        Client c;
        c.Base = base + "/api/vpn_app.php";
        c.HTTP = makeHttpTransport({.timeout = std::chrono::seconds(5)});
        auto control = c.HTTP->post({base + "/control/code", {}, "{}"});
        const std::string code = nlohmann::json::parse(control->body)["code"];
        pairResp p;
        Status r = c.call("pair", {{"code", code}, {"pub", kPub}}, &p);
        if (r) {
            c.Token = p.Token;
            EXPECT_TRUE(c.call("unpair"));
        }
        releaseSimulator();
        return {r, p};
    };

    const std::string injected = dir.file("injected");
    const std::string word = "add;touch " + injected; // stays one argument, never a command
    auto [ok, paired] = pairOnce({"--pair-hook", hook, "--pair-hook-arg", word, "--unpair-hook",
                                  hook, "--unpair-hook-arg", "remove"});
    ASSERT_TRUE(ok) << ok.error().text;
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    const std::string addr = paired.Conf.Address, addr6 = paired.Conf.Address6;
    EXPECT_FALSE(std::filesystem::exists(injected));
    EXPECT_EQ(text.str(), "[" + word + "][" + kPub + "][" + addr + "][" + addr6 + "]\n[remove][" +
                              kPub + "][" + addr + "][" + addr6 + "]\n");

    auto [refused, unused] = pairOnce({"--pair-hook", failing});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().isApiCode("server"));
}

} // namespace velmaro::test
