// The account service's behaviour: devices, pairing codes, exit addresses, the status
// record, and the faults that tests script through the control routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/http_types.h"

namespace velmaro::sim {

using Clock = std::chrono::steady_clock;

struct Options {
    std::chrono::seconds codeTtl{600};
    std::chrono::milliseconds rotateDelay{3000}; // until a new exit address takes effect
    size_t maxDevices = 5;
    size_t badCodesPerMinute = 5;        // further pairing attempts answer "rate"
    size_t rotationsPerMinute = 6;       // further rotations answer "rate"
    std::vector<std::string> pairHook;   // run with the public key and addresses appended
    std::vector<std::string> unpairHook; // same arguments, when a device goes away
    bool control = true;                 // serve the /control/ routes
};

// The tunnel configuration handed out. Addresses are one per device unless set (an empty
// IPv6 address then means none).
struct TunnelConf {
    std::string serverPub, psk, endpoint = "127.0.0.1:51820", allowed = "10.66.0.0/24",
                                dns = "10.66.0.1";
    std::optional<std::string> address, address6;
    int64_t keepalive = 25;
};

// A scripted answer for the next calls of one action ("*": any action): the next `count`
// calls (0: every call), or, when `until` is set, every call until that moment.
struct Fault {
    std::string action = "*";
    int count = 1;
    Clock::time_point until{};
    std::optional<std::string> error; // {"ok":false,"error":...}
    std::optional<std::string> body;  // sent verbatim
    size_t bodySize = 0;              // a valid {"ok":true,...} object of exactly this size
    std::optional<int> http;          // status of the reply
    std::chrono::milliseconds delay{0};
};

struct Outcome {
    HttpResponse response;
    std::chrono::milliseconds delay{0};
};

class Simulator {
public:
    explicit Simulator(Options options);

    // Every request: the account protocol on any path, the control routes under /control/.
    Outcome handle(const HttpRequest& req);

    // Issues a pairing code (random when `code` is empty), valid for `ttl`.
    std::string issueCode(std::string code, std::optional<std::chrono::seconds> ttl = {});

private:
    struct Device {
        std::string token, pub, name, profile = "standard", address, address6;
        bool revoked = false, connected = true, dedicated = false;
        std::string exitIP, exitIP6, nextIP, nextIP6;
        Clock::time_point rotateDue{};
        std::deque<Clock::time_point> rotations;
        int64_t statusCalls = 0;
    };
    struct Code {
        Clock::time_point expiry;
        bool used = false;
    };

    Outcome account(const HttpRequest& req);
    nlohmann::ordered_json dispatch(const std::string& action, const nlohmann::json& body,
                                    const HttpRequest& req, int& status);
    nlohmann::ordered_json pair(const nlohmann::json& body);
    nlohmann::ordered_json statusOf(Device& d);
    nlohmann::ordered_json rotate(Device& d);
    nlohmann::ordered_json conf(const Device& d) const;
    Device* deviceFor(const HttpRequest& req);
    void settleRotation(Device& d);
    std::optional<Fault> takeFault(const std::string& action);
    void record(const HttpRequest& req);

    // Control routes (control.cpp).
    Outcome control(const HttpRequest& req);
    nlohmann::ordered_json controlFault(const nlohmann::json& in);
    nlohmann::ordered_json controlTunnel(const nlohmann::json& in);
    nlohmann::ordered_json controlDevice(const nlohmann::json& in);
    nlohmann::ordered_json controlService(const nlohmann::json& in);
    nlohmann::ordered_json controlRevoke(const nlohmann::json& in);
    nlohmann::ordered_json requestsJson() const;
    nlohmann::ordered_json devicesJson() const;

    mutable std::mutex mu_;
    Options options_;
    TunnelConf tunnel_;
    std::map<std::string, Code> codes_;
    std::map<std::string, Device> devices_; // by token, revoked ones kept
    std::deque<Clock::time_point> badCodes_;
    std::vector<Fault> faults_;
    std::vector<HttpRequest> requests_;
    size_t paired_ = 0; // devices ever paired, for names and addresses
    bool serviceActive_ = true;
    std::string serviceLabel_ = "VELMARO VPN Mensuel";
    std::string latest_ = "1.0.8";
    std::string latestUrl_ = "https://www.velmaro-vpn.fr/telecharger";
};

// Standard base64 with padding.
std::string base64(const std::string& bytes);
std::string randomBytes(size_t n);

} // namespace velmaro::sim
