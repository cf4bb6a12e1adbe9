#include "simulator.h"

#include <algorithm>
#include <array>
#include <random>

#include "hook.h"

namespace velmaro::sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const std::array<std::array<const char*, 3>, 3> kProfiles{{
    {"standard", "Standard", "Bloque les domaines malveillants et l'hameçonnage."},
    {"ads", "Publicités et traqueurs", "Bloque aussi les publicités et les traqueurs."},
    {"strict", "Strict", "Bloque aussi les réseaux sociaux et les contenus pour adultes."},
}};

std::string profileLabel(const std::string& id) {
    for (const auto& p : kProfiles)
        if (id == p[0])
            return p[1];
    return id;
}

// The canonical standard base64 form of 32 bytes: 43 characters, "=", unused bits zero.
bool validKey(const std::string& k) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (k.size() != 44 || k[43] != '=')
        return false;
    for (size_t i = 0; i < 43; ++i)
        if (alphabet.find(k[i]) == std::string::npos)
            return false;
    return (alphabet.find(k[42]) & 0x3) == 0;
}

ordered_json refusal(const std::string& code) {
    return {{"ok", false}, {"error", code}};
}

int statusFor(const std::string& code) {
    if (code == "unauthorized")
        return 401;
    if (code == "rate")
        return 429;
    if (code == "server" || code == "no_ip")
        return 500;
    if (code == "unavailable")
        return 503;
    return 200;
}

std::string paddedBody(size_t size) {
    const std::string head = R"({"ok":true,"pad":")", tail = R"("})";
    const size_t fixed = head.size() + tail.size();
    return head + std::string(size > fixed ? size - fixed : 0, 'x') + tail;
}

void prune(std::deque<Clock::time_point>& times, Clock::time_point now) {
    while (!times.empty() && now - times.front() > std::chrono::minutes(1))
        times.pop_front();
}

} // namespace

std::string randomBytes(size_t n) {
    static std::mutex mu;
    static std::random_device rd;
    std::lock_guard lock(mu);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(rd() & 0xff);
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

Simulator::Simulator(Options options) : options_(std::move(options)) {
    tunnel_.serverPub = base64(randomBytes(32));
    tunnel_.psk = base64(randomBytes(32));
}

namespace {
// As the account service reads a pairing code: the hyphen that the page shows in the middle
// is not part of it.
std::string codeKey(std::string code) {
    std::erase(code, '-');
    return code;
}
} // namespace

std::string Simulator::issueCode(std::string code, std::optional<std::chrono::seconds> ttl) {
    static const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    if (code.empty())
        for (char c : randomBytes(8))
            code += alphabet[static_cast<uint8_t>(c) % alphabet.size()];
    std::lock_guard lock(mu_);
    codes_[codeKey(code)] = Code{Clock::now() + ttl.value_or(options_.codeTtl)};
    return code;
}

Outcome Simulator::handle(const HttpRequest& req) {
    if (req.path().starts_with("/control/") && options_.control)
        return control(req);
    return account(req);
}

void Simulator::record(const HttpRequest& req) {
    if (requests_.size() < 10000)
        requests_.push_back(req);
}

std::optional<Fault> Simulator::takeFault(const std::string& action) {
    const auto now = Clock::now();
    std::erase_if(faults_, [now](const Fault& f) {
        return f.until != Clock::time_point{} && now >= f.until;
    });
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->action != "*" && it->action != action)
            continue;
        Fault f = *it;
        if (it->until == Clock::time_point{} && it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

Outcome Simulator::account(const HttpRequest& req) {
    std::lock_guard lock(mu_);
    record(req);
    Outcome out;
    out.response.set("Content-Type", "application/json");
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("a") || !body["a"].is_string()) {
        out.response.status = 400;
        out.response.body = refusal("bad_request").dump();
        return out;
    }
    const std::string action = body["a"].get<std::string>();
    int status = 200;
    ordered_json reply;
    const auto fault = takeFault(action);
    if (fault && fault->body) {
        out.response.body = *fault->body;
        out.response.set("Content-Type", "text/html; charset=utf-8");
    } else if (fault && fault->bodySize) {
        out.response.body = paddedBody(fault->bodySize);
    } else if (fault && fault->error) {
        status = statusFor(*fault->error);
        out.response.body = refusal(*fault->error).dump();
    } else {
        out.response.body = dispatch(action, body, req, status).dump();
    }
    out.response.status = fault && fault->http ? *fault->http : status;
    if (fault)
        out.delay = fault->delay;
    return out;
}

Simulator::Device* Simulator::deviceFor(const HttpRequest& req) {
    const auto token = req.header("X-VELMARO-Token");
    if (!token)
        return nullptr;
    auto it = devices_.find(*token);
    if (it == devices_.end() || it->second.revoked)
        return nullptr;
    return &it->second;
}

ordered_json Simulator::dispatch(const std::string& action, const json& body,
                                 const HttpRequest& req, int& status) {
    auto refuse = [&status](const std::string& code) {
        status = statusFor(code);
        return refusal(code);
    };
    if (action == "pair") {
        auto r = pair(body);
        if (r.contains("error"))
            status = statusFor(r["error"].get<std::string>());
        return r;
    }
    static const std::array<const char*, 6> known{"unpair", "config", "status",
                                                  "ip",     "rotate", "profile"};
    if (std::find(known.begin(), known.end(), action) == known.end())
        return refuse("bad_action");
    Device* d = deviceFor(req);
    if (!d)
        return refuse("unauthorized");
    if (action == "unpair") {
        d->revoked = true;
        if (!options_.unpairHook.empty()) {
            auto argv = options_.unpairHook;
            argv.insert(argv.end(), {d->pub, d->address, d->address6});
            (void)runHook(argv); // the device is gone on the service side either way
        }
        return {{"ok", true}};
    }
    if (action == "config") {
        if (!serviceActive_)
            return refuse("service_inactive");
        return {{"ok", true}, {"conf", conf(*d)}};
    }
    if (action == "status")
        return statusOf(*d);
    if (action == "ip") {
        settleRotation(*d);
        return {{"ok", true}, {"ip", d->exitIP}, {"ip6", d->exitIP6}};
    }
    if (action == "rotate") {
        auto r = rotate(*d);
        if (r.contains("error"))
            status = statusFor(r["error"].get<std::string>());
        return r;
    }
    // "profile"
    const auto it = body.find("profile");
    const std::string id = it != body.end() && it->is_string() ? it->get<std::string>() : "";
    if (profileLabel(id) == id)
        return refuse("bad_profile");
    d->profile = id;
    return {{"ok", true}};
}

ordered_json Simulator::pair(const json& body) {
    const auto now = Clock::now();
    prune(badCodes_, now);
    if (badCodes_.size() >= options_.badCodesPerMinute)
        return refusal("rate");
    auto text = [&body](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string code = text("code"), pub = text("pub");
    auto c = codes_.find(codeKey(code));
    if (c == codes_.end() || c->second.used || c->second.expiry < now) {
        badCodes_.push_back(now);
        return refusal("bad_code");
    }
    if (!validKey(pub))
        return refusal("bad_key");
    const auto active = std::count_if(devices_.begin(), devices_.end(),
                                      [](const auto& kv) { return !kv.second.revoked; });
    if (static_cast<size_t>(active) >= options_.maxDevices)
        return refusal("limit");

    const size_t n = paired_ + 1;
    Device d;
    std::string hex;
    for (char b : randomBytes(24)) {
        static const char* digits = "0123456789abcdef";
        hex += digits[(static_cast<uint8_t>(b) >> 4) & 15];
        hex += digits[static_cast<uint8_t>(b) & 15];
    }
    d.token = hex;
    d.pub = pub;
    d.name = "Ordinateur " + std::to_string(n);
    const size_t host = n % 250 + 2;
    d.address = tunnel_.address.value_or("10.66.0." + std::to_string(host) + "/32");
    d.address6 = tunnel_.address6.value_or("fd00:66::" + std::to_string(host) + "/128");
    d.exitIP = "203.0.113." + std::to_string(n % 200 + 10);
    d.exitIP6 = "2001:db8:66::" + std::to_string(n % 200 + 10);
    if (!options_.pairHook.empty()) {
        auto argv = options_.pairHook;
        argv.insert(argv.end(), {d.pub, d.address, d.address6});
        if (!runHook(argv))
            return refusal("server");
    }
    c->second.used = true;
    paired_ = n;
    const std::string token = d.token;
    auto& stored = devices_[token] = std::move(d);
    return {{"ok", true},
            {"token", stored.token},
            {"name", stored.name},
            {"profile", stored.profile},
            {"conf", conf(stored)}};
}

ordered_json Simulator::conf(const Device& d) const {
    return {{"address", d.address},         {"address6", d.address6},          {"dns", tunnel_.dns},
            {"endpoint", tunnel_.endpoint}, {"server_pub", tunnel_.serverPub}, {"psk", tunnel_.psk},
            {"allowed", tunnel_.allowed},   {"keepalive", tunnel_.keepalive}};
}

void Simulator::settleRotation(Device& d) {
    if (d.rotateDue != Clock::time_point{} && Clock::now() >= d.rotateDue) {
        d.exitIP = d.nextIP;
        d.exitIP6 = d.nextIP6;
        d.rotateDue = {};
    }
}

ordered_json Simulator::rotate(Device& d) {
    const auto now = Clock::now();
    if (d.dedicated)
        return refusal("dedicated");
    if (!d.connected)
        return refusal("not_connected");
    prune(d.rotations, now);
    if (d.rotations.size() >= options_.rotationsPerMinute)
        return refusal("rate");
    settleRotation(d);
    d.rotations.push_back(now);
    static unsigned next = 100;
    ++next;
    d.nextIP = "203.0.113." + std::to_string(next % 150 + 100);
    d.nextIP6 = "2001:db8:66::" + std::to_string(next);
    d.rotateDue = now + options_.rotateDelay;
    return {{"ok", true}};
}

ordered_json Simulator::statusOf(Device& d) {
    settleRotation(d);
    ++d.statusCalls;
    const bool rotating = d.rotateDue != Clock::time_point{};
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const int64_t lastHs =
        d.connected ? std::chrono::duration_cast<std::chrono::seconds>(wall).count() - 5 : 0;
    ordered_json profiles = ordered_json::array();
    for (const auto& p : kProfiles)
        profiles.push_back({{"id", p[0]}, {"label", p[1]}, {"text", p[2]}});
    return {
        {"ok", true},
        {"device",
         {{"name", d.name},
          {"ip", d.address},
          {"profile", d.profile},
          {"profile_label", profileLabel(d.profile)}}},
        {"state",
         {{"connected", d.connected},
          {"exit_ip", d.exitIP},
          {"rotating", rotating},
          {"dedicated", d.dedicated},
          {"last_hs", lastHs}}},
        {"service", {{"active", serviceActive_}, {"label", serviceLabel_}}},
        {"stats", {{"visited_24h", 120 + 3 * d.statusCalls}, {"blocked_24h", 17 + d.statusCalls}}},
        {"profiles", profiles},
        {"app", {{"latest", latest_}, {"url", latestUrl_}}}};
}

} // namespace velmaro::sim
