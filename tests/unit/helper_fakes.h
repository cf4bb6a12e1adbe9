// Fakes of the helper's seams: a scripted service manager, a tunnel library in memory, a
// clock that advances only when slept on, and a pipe stream over strings.
#pragma once

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "helper/helper.h"
#include "pipe/pipe_transport.h"

namespace velmaro::test {

// Parameters that pass every rule.
inline TunnelParams validParams() {
    TunnelParams p;
    p.PrivateKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    p.ServerPub = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";
    p.PSK = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA=";
    p.Address = "10.66.0.2/32, fd66::2/128";
    p.DNS = "10.66.0.1";
    p.Endpoint = "198.18.0.1:51820";
    p.Allowed = "10.66.0.0/24";
    p.Keepalive = 25;
    return p;
}

// A fake clock: `sleep` moves time forward instantly.
struct FakeTime {
    std::chrono::steady_clock::time_point t{};
    std::chrono::milliseconds slept{0};
    std::vector<std::chrono::milliseconds> sleeps;
    HelperClock clock() {
        return HelperClock{.now = [this] { return t; },
                           .sleep =
                               [this](std::chrono::milliseconds d) {
                                   t += d;
                                   slept += d;
                                   sleeps.push_back(d);
                               }};
    }
};

// One service as the fake manager keeps it.
struct FakeServiceEntry {
    ServiceSpec spec;
    bool started = false;
    bool stopRequested = false;
};

// A service manager scripted by the test: failures to inject and the states a started
// service goes through (one per query; the last one repeats).
class FakeServices final : public ServiceControl {
public:
    std::mutex mu;
    std::map<std::string, FakeServiceEntry> services;
    std::vector<std::string> log; // "create NAME", "start", "stop", "delete", "query", ...
    std::optional<Error> connectError, startError, queryError;
    int createFailures = 0; // the next N creations fail
    std::deque<ServiceStatus> startStates{{ServiceState::Running, 0}};
    std::deque<ServiceStatus> stopStates{{ServiceState::Stopped, 0}};
    std::function<void()> onStart;    // runs inside start (tests block here)
    bool deleteLeavesRunning = false; // a service that does not stop stays until it ends

    Result<std::unique_ptr<ServiceManager>> connect() override;

    // Called by the fake service objects.
    Result<ServiceStatus> query(const std::string& name);
    void record(const std::string& what) {
        std::lock_guard l(mu);
        log.push_back(what);
    }
    size_t count(const std::string& what) {
        std::lock_guard l(mu);
        return std::count(log.begin(), log.end(), what);
    }
};

class FakeService final : public Service {
public:
    FakeService(FakeServices& f, std::string name) : f_(f), name_(std::move(name)) {}
    Result<ServiceStatus> query() override { return f_.query(name_); }
    Status start() override {
        f_.record("start");
        if (f_.onStart)
            f_.onStart();
        std::lock_guard l(f_.mu);
        if (f_.startError)
            return fail(*f_.startError);
        f_.services[name_].started = true;
        return {};
    }
    Status stop() override {
        f_.record("stop");
        std::lock_guard l(f_.mu);
        f_.services[name_].stopRequested = true;
        return {};
    }
    Result<bool> startsWithSystem() override {
        std::lock_guard l(f_.mu);
        return f_.services[name_].spec.autoStart;
    }
    Status remove() override {
        f_.record("delete");
        std::lock_guard l(f_.mu);
        if (!f_.deleteLeavesRunning)
            f_.services.erase(name_);
        return {};
    }
    Status setAutoStart(bool autoStart) override {
        f_.record(autoStart ? "auto start" : "demand start");
        std::lock_guard l(f_.mu);
        f_.services[name_].spec.autoStart = autoStart;
        return {};
    }

private:
    FakeServices& f_;
    std::string name_;
};

class FakeManager final : public ServiceManager {
public:
    explicit FakeManager(FakeServices& f) : f_(f) {}
    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        f_.record("open");
        std::lock_guard l(f_.mu);
        if (!f_.services.count(name)) {
            Error e("service absent");
            e.notFound = true;
            return fail(e);
        }
        return std::unique_ptr<Service>(std::make_unique<FakeService>(f_, name));
    }
    Result<std::unique_ptr<Service>> create(const ServiceSpec& spec) override {
        f_.record("create " + spec.name);
        std::lock_guard l(f_.mu);
        if (f_.createFailures > 0) {
            --f_.createFailures;
            return fail(std::string("le service est marqué pour suppression"));
        }
        if (f_.services.count(spec.name))
            return fail(std::string("le service existe déjà"));
        f_.services[spec.name].spec = spec;
        return std::unique_ptr<Service>(std::make_unique<FakeService>(f_, spec.name));
    }

private:
    FakeServices& f_;
};

inline Result<std::unique_ptr<ServiceManager>> FakeServices::connect() {
    record("connect");
    if (connectError)
        return fail(*connectError);
    return std::unique_ptr<ServiceManager>(std::make_unique<FakeManager>(*this));
}

inline Result<ServiceStatus> FakeServices::query(const std::string& name) {
    record("query");
    std::lock_guard l(mu);
    if (queryError)
        return fail(*queryError);
    auto it = services.find(name);
    if (it == services.end() || !it->second.started)
        return ServiceStatus{};
    auto& q = it->second.stopRequested ? stopStates : startStates;
    ServiceStatus s = q.front();
    if (q.size() > 1)
        q.pop_front();
    return s;
}

// The tunnel library in memory.
class FakeTunnels final : public TunnelBackend {
public:
    std::mutex mu;
    std::optional<WgConfig> saved;
    std::optional<Error> parseError, saveError, removeError;
    Result<std::vector<PeerCounters>> peerResult = std::vector<PeerCounters>{};
    std::vector<std::string> parsedTexts;
    // When set, the stored configuration is also this file, as the real library keeps it.
    std::string file;

    Result<WgConfig> parse(const std::string& text, const std::string& name) override {
        std::lock_guard l(mu);
        parsedTexts.push_back(text);
        if (parseError)
            return fail(*parseError);
        return parseWgQuick(text, name);
    }
    Status save(const WgConfig& c) override {
        std::lock_guard l(mu);
        if (saveError)
            return fail(*saveError);
        saved = c;
        if (!file.empty())
            return writeFile(file, renderWgQuick(c), 0600);
        return {};
    }
    // The saved configuration; a split tunnel when only the file was written by the test.
    Result<WgConfig> load(const std::string& name) override {
        std::lock_guard l(mu);
        if (loadError)
            return fail(*loadError);
        if (saved)
            return *saved;
        return parseWgQuick(kSplitTunnelText, name);
    }
    std::optional<Error> loadError;
    static constexpr char kSplitTunnelText[] =
        "[Interface]\nPrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
        "Address = 10.66.0.2/32\nDNS = 10.66.0.1\n\n[Peer]\n"
        "PublicKey = BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=\n"
        "AllowedIPs = 10.66.0.0/24\nEndpoint = 198.18.0.1:51820\n";
    Status remove(const std::string&) override {
        std::lock_guard l(mu);
        if (removeError)
            return fail(*removeError);
        const bool hadFile = !file.empty() && removeFile(file);
        if (!saved && !hadFile) {
            Error e("fichier absent");
            e.notFound = true;
            return fail(e);
        }
        saved.reset();
        return {};
    }
    Result<std::vector<PeerCounters>> peers(const std::string&) override {
        std::lock_guard l(mu);
        return peerResult;
    }
    int leftoversCleared = 0;
    std::optional<Error> clearError;
    Status clearLeftovers(const std::string&) override {
        std::lock_guard l(mu);
        ++leftoversCleared;
        if (clearError)
            return fail(*clearError);
        return {};
    }
};

// The leak block in memory: what is in force, and every change in order.
class FakeBlocker final : public LeakBlocker {
public:
    std::mutex mu;
    std::optional<LeakBlockPlan> inForce;
    std::vector<std::string> log; // "apply", "lift"
    std::optional<Error> applyError, liftError;
    unsigned mark = 51820;
    std::function<void(const std::string&)> onChange; // told "apply" and "lift" as they come

    Status apply(const LeakBlockPlan& plan) override {
        std::lock_guard l(mu);
        log.push_back("apply");
        if (onChange)
            onChange("block apply");
        if (applyError)
            return fail(*applyError);
        inForce = plan;
        return {};
    }
    Status lift() override {
        std::lock_guard l(mu);
        log.push_back("lift");
        if (onChange)
            onChange("block lift");
        if (liftError)
            return fail(*liftError);
        inForce.reset();
        return {};
    }
    std::optional<LeakBlockPlan> current() override {
        std::lock_guard l(mu);
        return inForce;
    }
    unsigned freeMark() override { return mark; }
};

// A resolver that knows no name: addresses come back as they are.
inline Result<std::vector<std::string>> literalEndpoint(const std::string& endpoint) {
    if (endpoint.empty() || !std::isdigit(static_cast<unsigned char>(endpoint[0])))
        return fail(std::string("résolution de ") + endpoint.substr(0, endpoint.find(':')) +
                    " impossible");
    return std::vector<std::string>{endpoint};
}

// A connection whose input is fixed and whose output is collected.
class StringStream final : public PipeStream {
public:
    explicit StringStream(std::string in, size_t chunk = 8192)
        : in_(std::move(in)), chunk_(chunk) {}
    void setDeadline(PipeClock::time_point d) override { deadline = d; }
    Status writeAll(std::span<const char> data) override {
        if (writeError)
            return fail(*writeError);
        out.append(data.data(), data.size());
        return {};
    }
    Result<size_t> readSome(std::span<char> buf) override {
        if (onRead)
            onRead();
        if (readError)
            return fail(*readError);
        size_t n = std::min({buf.size(), chunk_, in_.size() - pos_});
        std::copy_n(in_.data() + pos_, n, buf.data());
        pos_ += n;
        return n;
    }
    void abort() override {}

    size_t consumed() const { return pos_; }

    std::string out;
    PipeClock::time_point deadline{};
    std::optional<Error> readError, writeError;
    std::function<void()> onRead; // runs before each read (tests throw here)

private:
    std::string in_;
    size_t chunk_;
    size_t pos_ = 0;
};

} // namespace velmaro::test
