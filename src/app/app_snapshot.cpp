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

std::string tunnelState(const App& a, bool on) {
    if (a.phase == "disconnecting")
        return "disconnecting";
    if (a.phase == "connecting")
        return "connecting";
    if (on)
        return "on";
    if (a.es.Up || a.es.Starting)
        return "connecting";
    return "off";
}

json tunnelJson(const App& a, const std::string& state) {
    json t = {{"state", state},
              {"rx", a.es.Rx},
              {"tx", a.es.Tx},
              {"error", a.phaseErr},
              {"engine_error", a.esErr}};
    if (isSet(a.upSince))
        t["since"] = unixSeconds(a.upSince);
    if (a.es.LastHandshake > 0)
        t["handshake"] = a.es.LastHandshake;
    if (a.samples.empty()) {
        t["samples"] = nullptr;
        return t;
    }
    t["rx_rate"] = a.samples.back().rx;
    t["tx_rate"] = a.samples.back().tx;
    json list = json::array();
    size_t first = a.samples.size() > kSnapshotSamples ? a.samples.size() - kSnapshotSamples : 0;
    for (size_t i = first; i < a.samples.size(); ++i)
        list.push_back({{"rx", a.samples[i].rx}, {"tx", a.samples[i].tx}});
    t["samples"] = std::move(list);
    return t;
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

json serverJson(const App& a, const APIStatus& s, bool on) {
    json profiles = nullptr;
    if (s.Profiles) {
        profiles = json::array();
        for (const auto& p : *s.Profiles)
            profiles.push_back({{"id", p.ID}, {"label", p.Label}, {"text", p.Text}});
    }
    return {{"profile", s.Device.Profile},        {"profile_label", s.Device.ProfileLabel},
            {"exit_ip", on ? a.liveIP : ""},      {"exit_ip6", on ? a.liveIP6 : ""},
            {"rotating", isSet(a.rotPend) && on}, {"dedicated", s.State.Dedicated},
            {"active", s.Service.Active},         {"label", s.Service.Label},
            {"visited", s.Stats.Visited},         {"blocked", s.Stats.Blocked},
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

nlohmann::json App::State() {
    std::shared_lock lock(mu);
    const Stamp at = now();
    json snap = {{"version", kVersion},
                 {"settings", settingsJson(settings)},
                 {"notice", notice},
                 {"paired", sec.has_value()}};
    if (!sec)
        return snap;

    const bool on = tunnelOnLocked(at);
    const std::string state = tunnelState(*this, on);
    snap["tunnel"] = tunnelJson(*this, state);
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
        snap["server"] = serverJson(*this, *status, stateOn);
        snap["update"] = {{"latest", status->App.Latest},
                          {"url", status->App.URL},
                          {"available", newer(status->App.Latest, kVersion)}};
    }
    if (!statusErr.empty() && isSet(errSince) && at - errSince > std::chrono::seconds(10))
        snap["status_error"] = statusErr;
    return snap;
}

} // namespace velmaro
