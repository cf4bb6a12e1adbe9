// The portable parts of the leak block that the Windows edition needs: the full-tunnel test,
// the record's JSON and where it lives.
#include "tunnel/leak_block.h"

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/ip_prefix.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

bool isFullTunnel(const WgConfig& c) {
    for (const auto& p : c.peers)
        for (const auto& a : p.allowedIps)
            if (auto prefix = parseIpPrefix(a); prefix && prefix->length == 0)
                return true;
    return false;
}

std::string leakBlockToJson(const LeakBlockPlan& p) {
    // The member names are the ones leakBlockFromJson asks for; a rename has to be made in both.
    nlohmann::ordered_json j;
    j["device"] = p.device;
    j["endpointHost"] = p.endpointHost;
    j["endpoints"] = p.endpoints;
    j["dns4"] = p.dns4;
    j["dns6"] = p.dns6;
    j["addresses4"] = p.addresses4;
    j["addresses6"] = p.addresses6;
    j["fwmark"] = p.fwmark;
    j["persist"] = p.persist;
    return j.dump(2) + "\n";
}

// Members an edition adds beside the plan's are left alone.
Result<LeakBlockPlan> leakBlockFromJson(const std::string& text) {
    // With exceptions off, bad JSON gives a discarded value; at() on it then throws a type error,
    // so syntax errors, missing members and wrong types all end in the one catch below.
    auto j = nlohmann::json::parse(text, nullptr, false);
    LeakBlockPlan p;
    try {
        p.device = j.at("device").get<std::string>();
        p.endpointHost = j.at("endpointHost").get<std::string>();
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
    return p;
}

std::string leakBlockRecordPath() {
    return dataRoot() + pathSeparator() + "leak-block.json";
}

// A missing record and an unreadable one look the same to the caller, so an empty result does not
// prove that no block is in place.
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
