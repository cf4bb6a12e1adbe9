// The Linux service-control layer with small shell programs standing in for the tunnel
// service: states, exit codes, stop, delete, restarts of the helper and of the machine.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "core/files.h"
#include "helper/service_control_linux.h"
#include "sys/service_status_linux.h"
#include "test_util.h"
#include "tunnel/tunnel_exit_codes.h"

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

// Reports like the runner: start pending, then running, then on SIGTERM stop pending and
// stopped with code 0.
constexpr char kWellBehaved[] = R"(
report() { printf '{"pid":%d,"state":%d,"exit_code":%d}' $$ $1 $2 > "$VELMARO_SERVICE_STATUS.t";
           mv "$VELMARO_SERVICE_STATUS.t" "$VELMARO_SERVICE_STATUS"; }
trap 'report 3 0; report 1 0; exit 0' TERM
report 2 0
sleep 0.2
report 4 0
while :; do sleep 0.05; done
)";

class ServiceControlTest : public ::testing::Test {
protected:
    std::shared_ptr<LinuxServiceControl> control() {
        return std::make_shared<LinuxServiceControl>(dir.file("services"),
                                                     [this] { return bootId; });
    }
    ServiceSpec spec(const std::string& script, bool autoStart = false) {
        return ServiceSpec{.name = "WireGuardTunnel$velmarovpn",
                           .displayName = "VELMARO VPN (tunnel)",
                           .exePath = "/bin/sh",
                           .args = {"-c", script},
                           .autoStart = autoStart};
    }
    ServiceStatus waitFor(Service& s, ServiceState want, std::chrono::milliseconds limit = 5s) {
        auto end = std::chrono::steady_clock::now() + limit;
        ServiceStatus st;
        while (std::chrono::steady_clock::now() < end) {
            st = *s.query();
            if (st.state == want)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return st;
    }
    void TearDown() override {
        // Never leave a stand-in running.
        auto c = control();
        if (auto m = c->connect(); m)
            if (auto s = (*m)->open("WireGuardTunnel$velmarovpn"); s) {
                (void)(*s)->stop();
                waitFor(**s, ServiceState::Stopped, 3s);
                (void)(*s)->remove();
            }
    }

    TempDir dir;
    std::string bootId = "boot-1";
};

TEST_F(ServiceControlTest, RunningOnlyOnceTheServiceSaysSo) {
    auto m = *control()->connect();
    auto s = *m->create(spec(kWellBehaved));
    EXPECT_EQ(s->query()->state, ServiceState::Stopped) << "created, not started";
    ASSERT_TRUE(s->start());
    EXPECT_EQ(s->query()->state, ServiceState::StartPending);
    EXPECT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
    EXPECT_FALSE(s->start()) << "already running";
    ASSERT_TRUE(s->stop());
    auto st = waitFor(*s, ServiceState::Stopped);
    EXPECT_EQ(st.state, ServiceState::Stopped);
    EXPECT_EQ(st.exitCode, 0u);
    EXPECT_TRUE(s->remove());
    EXPECT_TRUE(m->open("WireGuardTunnel$velmarovpn").error().notFound);
}

TEST_F(ServiceControlTest, TheServicesOwnExitCodeIsReported) {
    auto m = *control()->connect();
    auto s = *m->create(spec(
        R"(printf '{"pid":%d,"state":1,"exit_code":5}' $$ > "$VELMARO_SERVICE_STATUS"; exit 0)"));
    ASSERT_TRUE(s->start());
    auto st = waitFor(*s, ServiceState::Stopped);
    EXPECT_EQ(st.state, ServiceState::Stopped);
    EXPECT_EQ(st.exitCode, 5u) << "the reported code, not the process status";
}

TEST_F(ServiceControlTest, AProcessThatDiesSilentlyCountsAsAborted) {
    auto m = *control()->connect();
    auto s = *m->create(spec("exit 3"));
    ASSERT_TRUE(s->start());
    auto st = waitFor(*s, ServiceState::Stopped);
    EXPECT_EQ(st.exitCode, kTunnelExitAborted);
}

TEST_F(ServiceControlTest, MissingProgramFailsTheStart) {
    auto m = *control()->connect();
    auto sp = spec("");
    sp.exePath = dir.file("missing");
    auto s = *m->create(sp);
    EXPECT_FALSE(s->start());
}

TEST_F(ServiceControlTest, DeletingARunningServiceWaitsForItsEnd) {
    auto m = *control()->connect();
    auto s = *m->create(spec("trap 'exit 0' TERM; while :; do sleep 0.05; done"));
    ASSERT_TRUE(s->start());
    ASSERT_TRUE(s->remove());
    auto again = m->create(spec(kWellBehaved));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "le service est en cours de suppression");
    ASSERT_TRUE(s->stop());
    waitFor(*s, ServiceState::Stopped);
    EXPECT_TRUE(m->create(spec(kWellBehaved))) << "gone once stopped";
}

TEST_F(ServiceControlTest, AHelperStartedAgainFindsTheRunningService) {
    pid_t pid = 0;
    {
        auto m = *control()->connect();
        auto s = *m->create(spec(kWellBehaved));
        ASSERT_TRUE(s->start());
        ASSERT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
        pid = readReportedStatus(dir.file("services") + "/WireGuardTunnel$velmarovpn.status")->pid;
    }
    auto fresh = control(); // as a new helper process would
    auto s = *(*fresh->connect())->open("WireGuardTunnel$velmarovpn");
    EXPECT_EQ(s->query()->state, ServiceState::Running);
    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the service has a session of its own";
    ASSERT_TRUE(s->stop());
    EXPECT_EQ(waitFor(*s, ServiceState::Stopped).state, ServiceState::Stopped);
}

TEST_F(ServiceControlTest, ARecycledProcessIdIsNotTheService) {
    auto m = *control()->connect();
    auto s = *m->create(spec(kWellBehaved));
    ASSERT_TRUE(s->start());
    ASSERT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
    // Same record, another boot: the recorded process cannot be ours any more.
    bootId = "boot-2";
    EXPECT_EQ(s->query()->state, ServiceState::Stopped);
    bootId = "boot-1";
}

TEST_F(ServiceControlTest, PersistentServicesComeBackAfterARebootOnly) {
    {
        auto m = *control()->connect();
        auto s = *m->create(spec(kWellBehaved, true));
        ASSERT_TRUE(s->start());
        ASSERT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
        ASSERT_TRUE(s->stop());
        ASSERT_EQ(waitFor(*s, ServiceState::Stopped).state, ServiceState::Stopped);
    }
    auto c = control();
    c->startBootServices(); // same boot: it stopped, it stays stopped
    auto s = *(*c->connect())->open("WireGuardTunnel$velmarovpn");
    EXPECT_EQ(s->query()->state, ServiceState::Stopped);
    bootId = "boot-2"; // the machine restarted
    c->startBootServices();
    EXPECT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
}

TEST_F(ServiceControlTest, OnDemandServicesStayStoppedAfterAReboot) {
    {
        auto m = *control()->connect();
        auto s = *m->create(spec(kWellBehaved, false));
        ASSERT_TRUE(s->start());
        ASSERT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
        ASSERT_TRUE(s->stop());
        waitFor(*s, ServiceState::Stopped);
    }
    bootId = "boot-2";
    auto c = control();
    c->startBootServices();
    auto s = *(*c->connect())->open("WireGuardTunnel$velmarovpn");
    EXPECT_EQ(s->query()->state, ServiceState::Stopped);
}

// Changed while it runs: what the next boot does follows, the running service goes on.
TEST_F(ServiceControlTest, TheStartWithTheSystemChangesWhileItRuns) {
    for (bool persistent : {true, false}) {
        auto c = control();
        auto s = *(*c->connect())->create(spec(kWellBehaved, !persistent));
        ASSERT_TRUE(s->start());
        ASSERT_EQ(waitFor(*s, ServiceState::Running).state, ServiceState::Running);
        ASSERT_TRUE(s->setAutoStart(persistent));
        EXPECT_EQ(s->query()->state, ServiceState::Running);
        // The machine restarts: the process is gone, the record remains.
        ASSERT_TRUE(s->stop());
        ASSERT_EQ(waitFor(*s, ServiceState::Stopped).state, ServiceState::Stopped);
        bootId = "boot-2";
        c->startBootServices();
        EXPECT_EQ(waitFor(*s, persistent ? ServiceState::Running : ServiceState::Stopped, 2s).state,
                  persistent ? ServiceState::Running : ServiceState::Stopped)
            << persistent;
        TearDown();
        bootId = "boot-1";
    }
}

TEST_F(ServiceControlTest, NamesCannotLeaveTheFolder) {
    auto m = *control()->connect();
    auto sp = spec(kWellBehaved);
    sp.name = "../escape";
    EXPECT_FALSE(m->create(sp));
    EXPECT_TRUE(m->open("../escape").error().notFound);
}

} // namespace
} // namespace velmaro::test
