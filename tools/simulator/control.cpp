// The control routes: how tests and the lab script the simulator.
//   POST /control/reset    {"all": bool}     forget requests and faults (all: also devices, codes)
//   POST /control/fault    {"action", "count", "error", "body", "body_size", "http", "delay_ms",
//                           "for_ms"}  for_ms: every matching call for that long (count unused)
//   POST /control/code     {"code", "ttl_s"} issue a pairing code -> {"code"}
//   POST /control/revoke   {"token"}         revoke one device, or every device without a token
//   POST /control/tunnel   {"server_pub", "psk", "endpoint", "address", "address6", "allowed",
//                           "dns", "keepalive"}  the configuration handed out from now on;
//                           an address set here is every device's (null: one per device)
//   POST /control/device   {"token", "connected", "dedicated", "exit_ip", "exit_ip6"}
//   POST /control/service  {"active", "label", "latest", "url", "rotate_delay_ms", "max_devices"}
//   GET  /control/requests every account request received: connection serial number, method,
//                          target, headers, body (also as base64)
//   GET  /control/devices  the devices, revoked ones included
#include "simulator.h"

namespace velmaro::sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

template <class T> void take(const json& in, const char* key, T& out) {
    if (auto it = in.find(key); it != in.end() && !it->is_null())
        out = it->get<T>();
}

Outcome jsonReply(int status, const ordered_json& body) {
    Outcome o;
    o.response.status = status;
    o.response.set("Content-Type", "application/json");
    o.response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return o;
}

} // namespace

Outcome Simulator::control(const HttpRequest& req) {
    const std::string route = req.path().substr(std::string("/control/").size());
    try {
        // Read routes answer any method, so a client that only posts can use them too.
        if (route == "requests") {
            std::lock_guard lock(mu_);
            return jsonReply(200, requestsJson());
        }
        if (route == "devices") {
            std::lock_guard lock(mu_);
            return jsonReply(200, devicesJson());
        }
        if (req.method != "POST")
            return jsonReply(405, {{"ok", false}, {"error", "method"}});
        json in = req.body.empty() ? json::object() : json::parse(req.body);
        if (!in.is_object())
            return jsonReply(400, {{"ok", false}, {"error", "expected an object"}});
        if (route == "code") {
            std::string code;
            std::optional<std::chrono::seconds> ttl;
            take(in, "code", code);
            if (auto it = in.find("ttl_s"); it != in.end())
                ttl = std::chrono::seconds(it->get<int64_t>());
            return jsonReply(200, {{"ok", true}, {"code", issueCode(code, ttl)}});
        }
        std::lock_guard lock(mu_);
        if (route == "reset") {
            requests_.clear();
            faults_.clear();
            badCodes_.clear();
            if (in.value("all", false)) {
                devices_.clear();
                codes_.clear();
            }
            return jsonReply(200, {{"ok", true}});
        }
        if (route == "fault")
            return jsonReply(200, controlFault(in));
        if (route == "revoke")
            return jsonReply(200, controlRevoke(in));
        if (route == "tunnel")
            return jsonReply(200, controlTunnel(in));
        if (route == "device")
            return jsonReply(200, controlDevice(in));
        if (route == "service")
            return jsonReply(200, controlService(in));
        return jsonReply(404, {{"ok", false}, {"error", "no such route"}});
    } catch (const json::exception& e) {
        return jsonReply(400, {{"ok", false}, {"error", e.what()}});
    }
}

ordered_json Simulator::controlFault(const json& in) {
    Fault f;
    take(in, "action", f.action);
    take(in, "count", f.count);
    if (in.contains("error"))
        f.error = in["error"].get<std::string>();
    if (in.contains("body"))
        f.body = in["body"].get<std::string>();
    take(in, "body_size", f.bodySize);
    if (in.contains("http"))
        f.http = in["http"].get<int>();
    int64_t delay = 0;
    take(in, "delay_ms", delay);
    f.delay = std::chrono::milliseconds(delay);
    int64_t forMs = 0;
    take(in, "for_ms", forMs);
    if (forMs > 0)
        f.until = Clock::now() + std::chrono::milliseconds(forMs);
    faults_.push_back(std::move(f));
    return {{"ok", true}};
}

ordered_json Simulator::controlRevoke(const json& in) {
    std::string token;
    take(in, "token", token);
    int n = 0;
    for (auto& [t, d] : devices_)
        if ((token.empty() || t == token) && !d.revoked) {
            d.revoked = true;
            ++n;
        }
    return {{"ok", true}, {"revoked", n}};
}

ordered_json Simulator::controlTunnel(const json& in) {
    take(in, "server_pub", tunnel_.serverPub);
    take(in, "psk", tunnel_.psk);
    take(in, "endpoint", tunnel_.endpoint);
    // Present: the same address for every device; null: one per device again.
    auto address = [&in](const char* key, std::optional<std::string>& out) {
        if (auto it = in.find(key); it != in.end())
            out = it->is_null() ? std::nullopt : std::optional(it->get<std::string>());
    };
    address("address", tunnel_.address);
    address("address6", tunnel_.address6);
    take(in, "allowed", tunnel_.allowed);
    take(in, "dns", tunnel_.dns);
    take(in, "keepalive", tunnel_.keepalive);
    // Devices already paired see a configured address at their next "config".
    for (auto& [t, d] : devices_) {
        if (tunnel_.address)
            d.address = *tunnel_.address;
        if (tunnel_.address6)
            d.address6 = *tunnel_.address6;
    }
    return {{"ok", true}};
}

ordered_json Simulator::controlDevice(const json& in) {
    std::string token;
    take(in, "token", token);
    int n = 0;
    for (auto& [t, d] : devices_) {
        if (!token.empty() && t != token)
            continue;
        take(in, "connected", d.connected);
        take(in, "dedicated", d.dedicated);
        take(in, "exit_ip", d.exitIP);
        take(in, "exit_ip6", d.exitIP6);
        ++n;
    }
    return {{"ok", true}, {"devices", n}};
}

ordered_json Simulator::controlService(const json& in) {
    take(in, "active", serviceActive_);
    take(in, "label", serviceLabel_);
    take(in, "latest", latest_);
    take(in, "url", latestUrl_);
    if (in.contains("rotate_delay_ms"))
        options_.rotateDelay = std::chrono::milliseconds(in["rotate_delay_ms"].get<int64_t>());
    take(in, "max_devices", options_.maxDevices);
    return {{"ok", true}};
}

ordered_json Simulator::requestsJson() const {
    ordered_json list = ordered_json::array();
    for (const auto& r : requests_) {
        ordered_json headers = ordered_json::array();
        for (const auto& [k, v] : r.headers)
            headers.push_back({k, v});
        list.push_back({{"connection", r.connection},
                        {"method", r.method},
                        {"target", r.target},
                        {"headers", headers},
                        {"body", r.body},
                        {"body_base64", base64(r.body)}});
    }
    return {{"ok", true}, {"requests", list}};
}

ordered_json Simulator::devicesJson() const {
    ordered_json list = ordered_json::array();
    for (const auto& [t, d] : devices_)
        list.push_back({{"token", d.token},
                        {"pub", d.pub},
                        {"name", d.name},
                        {"profile", d.profile},
                        {"address", d.address},
                        {"address6", d.address6},
                        {"revoked", d.revoked},
                        {"connected", d.connected},
                        {"dedicated", d.dedicated},
                        {"exit_ip", d.exitIP}});
    return {{"ok", true}, {"devices", list}};
}

} // namespace velmaro::sim
