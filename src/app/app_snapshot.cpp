// The state snapshot: the one JSON object every reader of the App receives.
#include "app/app.h"
#include "core/text.h"

#include <algorithm>

#include "core/version.h"

namespace velmaro {

namespace {
using json = nlohmann::json;

json settingsJson(const Settings& s) {
    return {{"start_with_windows", s.StartWithWindows},
            {"auto_connect", s.AutoConnect},
            {"stay_connected", s.StayConnected},
            {"was_connected", s.WasConnected},
            {"theme", s.Theme}};
}

std::string tunnelState(const std::string& phase, const EngineStats& es, bool on) {
    if (phase == "disconnecting")
        return "disconnecting";
    if (phase == "connecting")
        return "connecting";
    if (on)
        return "on";
    if (es.Up || es.Starting)
        return "connecting";
    return "off";
}

// The device's own tunnel address: the first address, without a "/32" host suffix.
std::string deviceIP(const std::string& address) {
    std::string ip = trimSpace(std::string_view(address).substr(0, address.find(',')));
    if (ip.size() >= 3 && ip.ends_with("/32"))
        ip.resize(ip.size() - 3);
    return ip;
}

json deviceJson(const Secret& sec) {
    return {{"name", sec.Name},
            {"ip", deviceIP(sec.Params.Address)},
            {"server", sec.Params.Host()},
            {"dns", sec.Params.DNS}};
}

// `rotating`: an exit-address change is pending.
json serverJson(const APIStatus& s, bool on, const std::string& ip, const std::string& ip6,
                bool rotating) {
    json profiles = nullptr;
    if (s.Profiles) {
        profiles = json::array();
        for (const auto& p : *s.Profiles)
            profiles.push_back({{"id", p.ID}, {"label", p.Label}, {"text", p.Text}});
    }
    return {{"profile", s.Device.Profile},    {"profile_label", s.Device.ProfileLabel},
            {"exit_ip", on ? ip : ""},        {"exit_ip6", on ? ip6 : ""},
            {"rotating", rotating && on},     {"dedicated", s.State.Dedicated},
            {"active", s.Service.Active},     {"label", s.Service.Label},
            {"visited", s.Stats.Visited},     {"blocked", s.Stats.Blocked},
            {"profiles", std::move(profiles)}};
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty())
            out += ", ";
        out += n;
    }
    return out;
}
} // namespace

nlohmann::json App::tunnelLocked(const std::string& state) const {
    json t = {{"state", state},
              {"rx", es.Rx},
              {"tx", es.Tx},
              {"error", phaseErr},
              {"engine_error", esErr}};
    // The up period is measured on the monotonic clock and dated from today's wall clock, so
    // that a step of the date moves "since" with it instead of into the future.
    if (isSet(upSince))
        t["since"] = unixSeconds(
            now() - std::chrono::duration_cast<WallClock::duration>(monoNow() - upSince));
    if (es.LastHandshake > 0)
        t["handshake"] = es.LastHandshake;
    if (samples.empty()) {
        t["samples"] = nullptr;
        return t;
    }
    t["rx_rate"] = samples.back().rx;
    t["tx_rate"] = samples.back().tx;
    json list = json::array();
    size_t first = samples.size() > kSnapshotSamples ? samples.size() - kSnapshotSamples : 0;
    for (size_t i = first; i < samples.size(); ++i)
        list.push_back({{"rx", samples[i].rx}, {"tx", samples[i].tx}});
    t["samples"] = std::move(list);
    return t;
}

nlohmann::json App::State() {
    std::shared_lock lock(mu);
    const Stamp at = now();
    json snap = {{"version", kVersion},
                 {"settings", settingsJson(settings)},
                 {"notice", notice},
                 {"paired", sec.has_value()},
                 {"blocked", blockedLocked()}};
    // Paired or not: a block left by a failed forgetting or by another user's tunnel traps
    // this user's traffic too, and a disconnect lifts it either way.
    if (blockedLocked())
        snap["block_notice"] = kBlockedNotice;
    if (!sec)
        return snap;

    const bool on = tunnelOnLocked(at);
    const std::string state = tunnelState(phase, es, on);
    snap["tunnel"] = tunnelLocked(state);
    // The tunnel listing runs under the read lock by design: writers wait for it.
    if (listOtherTunnels) {
        auto others = listOtherTunnels();
        if (!others.empty())
            snap["conflict"] = joinNames(others);
    }
    snap["device"] = deviceJson(*sec);
    if (status) {
        // "on" here is the tunnel state, which the phase can override.
        const bool stateOn = state == "on";
        snap["server"] = serverJson(*status, stateOn, liveIP, liveIP6, isSet(rotPend));
        snap["update"] = {{"latest", status->App.Latest},
                          {"url", status->App.URL},
                          {"available", newer(status->App.Latest, kVersion)}};
    }
    if (!statusErr.empty() && isSet(errSince) && monoNow() - errSince > std::chrono::seconds(10))
        snap["status_error"] = statusErr;
    return snap;
}

} // namespace velmaro
