// A private session bus and a small notification host for the tray tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/files.h"
#include "sys/process.h"
#include "test_util.h"
#include "tray_host/host_linux.h"

namespace velmaro::test {

using namespace std::chrono_literals;

// dbus-daemon on a socket path (not an abstract name, so a lab namespace reaches it too), with
// no service activation: nothing else starts on it.
class TestBus {
public:
    TestBus() {
        const std::string config = dir_.file("bus.conf");
        const std::string socket = dir_.file("bus");
        // The daemon insists on a <listen> element; the --address below is the one it uses.
        EXPECT_TRUE(writeFile(config,
                              "<busconfig><type>session</type><listen>unix:path=" + socket +
                                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                  "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                  "<allow own=\"*\"/></policy>"
                                  "</busconfig>\n",
                              0600));
        ProcessOptions opts;
        opts.output = Output::Discard;
        opts.endWithParent = true;
        auto p = startProgram(
            systemProgram("dbus-daemon"),
            {"--nofork", "--config-file=" + config, "--address=unix:path=" + socket}, opts);
        EXPECT_TRUE(p) << (p ? "" : p.error().text);
        if (p)
            daemon_.emplace(std::move(*p));
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(std::filesystem::exists(socket)) << "dbus-daemon did not start";
        address_ = "unix:path=" + socket;
    }
    ~TestBus() {
        if (daemon_)
            daemon_->kill();
    }
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] std::string dir() const { return dir_.str(); }

private:
    TempDir dir_;
    std::optional<Process> daemon_;
    std::string address_;
};

// The host of tray_host/host_linux.h, failing the test when it could not take the watcher's name.
class TestWatcher : public TrayHost {
public:
    explicit TestWatcher(const std::string& address) : TrayHost(address) {
        EXPECT_TRUE(ownsName()) << error();
    }
};

} // namespace velmaro::test
