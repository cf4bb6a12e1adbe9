#include "tunnel/net_record_linux.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "sys/proc_linux.h"
#include "sys/process.h"
#include "tunnel/dns_linux.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_leftovers.h"
#include "tunnel/tunnel_net_linux.h"

namespace velmaro {

namespace {

// Deletes what the lines added, the last addition first; what is already gone (with the
// device, or never added because the runner died just before) is no error.
void undoLines(const std::vector<std::string>& lines, const char* family) {
    if (lines.empty())
        return;
    std::string batch;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        batch += undoLine(*it) + "\n";
    (void)runProgram(systemProgram("ip"), {family, "-force", "-batch", "-"},
                     {.output = Output::Discard, .stdinData = batch});
}
} // namespace

std::string netChangesToJson(const NetChanges& c) {
    nlohmann::ordered_json j;
    j["boot_id"] = c.bootId;
    j["device"] = c.device;
    j["table"] = c.table;
    j["v4"] = c.v4;
    j["v6"] = c.v6;
    j["src_valid_mark"] = c.srcValidMark ? nlohmann::ordered_json(*c.srcValidMark) : nullptr;
    j["dns_method"] = c.dnsMethod;
    j["dns_target"] = c.dnsTarget;
    j["dns_previous"] = c.dnsPrevious ? nlohmann::ordered_json(*c.dnsPrevious) : nullptr;
    j["dns_previous_link"] =
        c.dnsPreviousLink ? nlohmann::ordered_json(*c.dnsPreviousLink) : nullptr;
    j["dns_previous_mode"] = c.dnsPreviousMode;
    j["dns_written"] = c.dnsWritten;
    return j.dump(2) + "\n";
}

Result<NetChanges> netChangesFromJson(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    NetChanges c;
    auto optional = [&](const char* key) -> std::optional<std::string> {
        const auto& v = j.at(key);
        if (v.is_null())
            return std::nullopt;
        return v.get<std::string>();
    };
    // Members that records of earlier versions do not have.
    auto later = [&]<class T>(const char* key, T& into) {
        if (j.contains(key))
            into = j.at(key).get<T>();
    };
    try {
        c.bootId = j.at("boot_id").get<std::string>();
        c.device = j.at("device").get<std::string>();
        c.table = j.at("table").get<unsigned>();
        c.v4 = j.at("v4").get<std::vector<std::string>>();
        c.v6 = j.at("v6").get<std::vector<std::string>>();
        c.srcValidMark = optional("src_valid_mark");
        c.dnsMethod = j.at("dns_method").get<std::string>();
        c.dnsTarget = j.at("dns_target").get<std::string>();
        c.dnsPrevious = optional("dns_previous");
        if (j.contains("dns_previous_link"))
            c.dnsPreviousLink = optional("dns_previous_link");
        later("dns_previous_mode", c.dnsPreviousMode);
        later("dns_written", c.dnsWritten);
    } catch (const nlohmann::json::exception&) {
        return fail(std::string("relevé des réglages du tunnel illisible"));
    }
    return c;
}

std::string netRecordPath(const std::string& tunnelName) {
    return dataRoot() + "/" + kServiceRecordFolder + "/" + kTunnelServicePrefix + tunnelName +
           ".net";
}

NetRecord::NetRecord(std::string path) : path_(std::move(path)) {
    c_.bootId = currentBootId();
}

Status NetRecord::save() {
    const std::string tmp = path_ + ".tmp";
    if (auto w = writeFile(tmp, netChangesToJson(c_), 0600); !w)
        return w;
    return renameReplace(tmp, path_);
}

Status NetRecord::undo() {
    Status s = undoNetChanges(c_, c_.bootId);
    c_ = NetChanges{.bootId = c_.bootId};
    if (auto r = removeFile(path_); !r && !r.error().notFound && s)
        return r;
    return s;
}

std::string undoLine(const std::string& addLine) {
    std::string line = addLine;
    if (size_t at = line.find(" add "); at != std::string::npos)
        line.replace(at, 5, " del ");
    return line;
}

Status undoNetChanges(const NetChanges& c, const std::string& bootId) {
    Status dns = restoreDns(c);
    if (c.bootId != bootId)
        return dns; // rules, routes, settings and devices went with that boot
    undoLines(c.v6, "-6");
    undoLines(c.v4, "-4");
    // Another full tunnel still routing by firewall mark needs it as it is now.
    if (c.srcValidMark && !otherMarkRules())
        (void)writeFile(kSrcValidMark, *c.srcValidMark, 0644);
    // Deleting the device takes its addresses and routes with it, and makes wireguard-go end.
    if (!c.device.empty() && linkExists(c.device)) {
        (void)runChecked(systemProgram("ip"), {"link", "del", "dev", c.device});
        if (linkExists(c.device))
            return fail(std::string("le périphérique ") + c.device + " reste en place");
    }
    return dns;
}

Status clearTunnelLeftovers(const std::string& tunnelName) {
    const std::string path = netRecordPath(tunnelName);
    auto text = readFile(path);
    if (!text)
        return text.error().notFound ? Status{} : fail(text.error());
    auto changes = netChangesFromJson(*text);
    if (!changes) {
        (void)removeFile(path); // nothing in it can be undone
        return fail(changes.error());
    }
    Status s = undoNetChanges(*changes, currentBootId());
    if (auto r = removeFile(path); !r && !r.error().notFound && s)
        return r;
    return s;
}

} // namespace velmaro
