// The tests' one way into the App's private state: they build any state directly and call the
// internal steps, while the page, the tray and the loops can use only the public operations.
#pragma once

#include <memory>

#include "app/app.h"

namespace velmaro {

struct AppTestAccess {
    explicit AppTestAccess(App& a)
        : app(a), settings(a.settings), sec(a.sec), api(a.api), status(a.status),
          statusAt(a.statusAt), statusErr(a.statusErr), es(a.es), esErr(a.esErr),
          samples(a.samples), prevRx(a.prevRx), prevTx(a.prevTx), prevAt(a.prevAt), phase(a.phase),
          phaseErr(a.phaseErr), notice(a.notice), wantUp(a.wantUp), upSince(a.upSince),
          rotAt(a.rotAt), liveIP(a.liveIP), liveIP6(a.liveIP6), liveAt(a.liveAt),
          rotFrom(a.rotFrom), rotPend(a.rotPend), errSince(a.errSince), lastRetry(a.lastRetry),
          kick(a.kick), quit(a.quit), now(a.now), monoNow(a.monoNow),
          listOtherTunnels(a.listOtherTunnels), exitAddressClient(a.exitAddressClient),
          tasks(a.tasks) {}

    void refreshParams() { app.refreshParams(); }
    // As the statistics loop starts one: counted first.
    void reconnect() {
        {
            std::unique_lock lock(app.mu);
            ++app.reconnecting;
        }
        app.reconnect();
    }
    void revoked(const std::string& token) { app.revoked(token); }
    void refreshStatus() { app.refreshStatus(); }
    void statsTick() { app.statsTick(); }
    void adoptOrConnect() { app.adoptOrConnect(); }
    std::chrono::milliseconds ipRound() { return app.ipRound(); }
    std::chrono::milliseconds statusPeriod() { return app.statusPeriod(); }
    std::chrono::milliseconds statsPeriod() { return app.statsPeriod(); }
    bool statsWoken() { return app.statsKick.pending(); }

    App& app;
    Settings& settings;
    std::optional<Secret>& sec;
    std::shared_ptr<const Client>& api;
    std::optional<APIStatus>& status;
    Moment& statusAt;
    std::string& statusErr;
    EngineStats& es;
    std::string& esErr;
    std::vector<Sample>& samples;
    uint64_t& prevRx;
    uint64_t& prevTx;
    Moment& prevAt;
    std::string& phase;
    std::string& phaseErr;
    std::string& notice;
    bool& wantUp;
    Moment& upSince;
    Moment& rotAt;
    std::string& liveIP;
    std::string& liveIP6;
    Moment& liveAt;
    std::string& rotFrom;
    Moment& rotPend;
    Moment& errSince;
    Moment& lastRetry;
    WakeSignal& kick;
    StopSignal& quit;
    std::function<Stamp()>& now;
    std::function<Moment()>& monoNow;
    std::function<std::vector<std::string>()>& listOtherTunnels;
    std::function<std::shared_ptr<const Client>(const Client&)>& exitAddressClient;
    TaskGroup& tasks;
};

// Both clocks of an App, driven by the test: `pass` is time going by, `stepDate` a change
// of the system's date, which only the wall clock sees.
struct TestClock {
    Stamp wall = Stamp{} + std::chrono::seconds(1'800'000'000);
    Moment mono = Moment{} + std::chrono::hours(1000);

    void pass(std::chrono::nanoseconds d) {
        wall += std::chrono::duration_cast<WallClock::duration>(d);
        mono += d;
    }
    void stepDate(std::chrono::nanoseconds d) {
        wall += std::chrono::duration_cast<WallClock::duration>(d);
    }
    void drive(AppTestAccess a) {
        a.now = [this] { return wall; };
        a.monoNow = [this] { return mono; };
    }
};

inline AppTestAccess inside(const std::shared_ptr<App>& app) {
    return AppTestAccess(*app);
}

} // namespace velmaro
