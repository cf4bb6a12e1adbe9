#include "tunnel/leak_block.h"

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/ip_prefix.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {

// The address of "a.b.c.d/len" or "a:b::c/len", checked; nothing when it is not one.
std::optional<std::pair<std::string, bool>> addressOf(const std::string& text) {
    if (text.find('/') != std::string::npos) {
        auto prefix = parseIpPrefix(text);
        if (!prefix)
            return std::nullopt;
        return std::pair{text.substr(0, text.find('/')), prefix->addr.v6};
    }
    auto parsed = parseIpAddress(text);
    if (!parsed)
        return std::nullopt;
    return std::pair{text, parsed->v6};
}

// "a.b.c.d:port" or "[v6]:port", checked.
bool validEndpoint(const std::string& e) {
    const size_t colon = e.rfind(':');
    if (colon == std::string::npos || colon + 1 == e.size())
        return false;
    std::string host = e.substr(0, colon);
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    auto a = parseIpAddress(host);
    if (!a || a->v6 != bracketed)
        return false;
    const std::string port = e.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int n = std::stoi(port);
    return n >= 1 && n <= 65535;
}

std::string hostOf(const std::string& endpoint) {
    return endpoint.substr(0, endpoint.find(':'));
}

} // namespace

bool isFullTunnel(const WgConfig& c) {
    for (auto& peer : c.peers)
        for (auto& allowed : peer.allowedIps)
            if (auto p = parseIpPrefix(allowed); p && p->length == 0)
                return true;
    return false;
}

Result<LeakBlockPlan> planLeakBlock(const WgConfig& c, std::vector<std::string> endpoints,
                                    unsigned fwmark, bool persist) {
    LeakBlockPlan p{.device = c.name, .fwmark = fwmark, .persist = persist};
    if (c.peers.empty() || endpoints.empty())
        return fail(std::string("point d'accès inconnu"));
    p.endpointHost = hostOf(c.peers[0].endpoint);
    for (auto& e : endpoints)
        if (!validEndpoint(e))
            return fail(std::string("point d'accès invalide"));
    p.endpoints = std::move(endpoints);
    for (auto& d : c.dns) {
        auto a = addressOf(d);
        if (!a || d.find('/') != std::string::npos)
            return fail(std::string("serveur DNS invalide"));
        (a->second ? p.dns6 : p.dns4).push_back(a->first);
    }
    for (auto& address : c.addresses) {
        auto a = addressOf(address);
        if (!a)
            return fail(std::string("adresse invalide"));
        (a->second ? p.addresses6 : p.addresses4).push_back(a->first);
    }
    return p;
}

std::string leakBlockToJson(const LeakBlockPlan& p) {
    nlohmann::ordered_json j;
    j["device"] = p.device;
    j["endpoint_host"] = p.endpointHost;
    j["endpoints"] = p.endpoints;
    j["dns4"] = p.dns4;
    j["dns6"] = p.dns6;
    j["addresses4"] = p.addresses4;
    j["addresses6"] = p.addresses6;
    j["fwmark"] = p.fwmark;
    j["persist"] = p.persist;
    return j.dump(2) + "\n";
}

Result<LeakBlockPlan> leakBlockFromJson(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    LeakBlockPlan p;
    try {
        p.device = j.at("device").get<std::string>();
        p.endpointHost = j.at("endpoint_host").get<std::string>();
        p.endpoints = j.at("endpoints").get<std::vector<std::string>>();
        p.dns4 = j.at("dns4").get<std::vector<std::string>>();
        p.dns6 = j.at("dns6").get<std::vector<std::string>>();
        p.addresses4 = j.at("addresses4").get<std::vector<std::string>>();
        p.addresses6 = j.at("addresses6").get<std::vector<std::string>>();
        p.fwmark = j.at("fwmark").get<unsigned>();
        p.persist = j.at("persist").get<bool>();
    } catch (const nlohmann::json::exception&) {
        return fail(std::string("relevé du blocage illisible"));
    }
    // What the firewall is given comes from here: the same checks as a new plan.
    for (auto& e : p.endpoints)
        if (!validEndpoint(e))
            return fail(std::string("relevé du blocage illisible"));
    for (auto* list : {&p.dns4, &p.dns6, &p.addresses4, &p.addresses6})
        for (auto& a : *list)
            if (!parseIpAddress(a))
                return fail(std::string("relevé du blocage illisible"));
    if (!validTunnelName(p.device))
        return fail(std::string("relevé du blocage illisible"));
    return p;
}

std::string leakBlockRecordPath() {
    return dataRoot() + pathSeparator() + "leak-block.json";
}

std::optional<LeakBlockPlan> readLeakBlockRecord() {
    auto text = readFile(leakBlockRecordPath());
    if (!text)
        return std::nullopt;
    auto plan = leakBlockFromJson(*text);
    if (!plan)
        return std::nullopt;
    return *plan;
}

} // namespace velmaro
