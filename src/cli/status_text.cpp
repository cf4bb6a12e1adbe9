/*
 * Builds the French status report from a snapshot. statusText appends its values through line,
 * which drops empty ones, so an absent text member simply leaves no line. An unpaired device gets
 * a short text instead, and traffic figures appear only while the tunnel is on. formatBytes and
 * formatDuration turn raw numbers into text and tolerate odd input.
 */
#include "cli/status_text.h"

#include "cli/json_read.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace velmaro {

namespace {
using json = nlohmann::json;

void line(std::string& out, const std::string& label, const std::string& value) {
    if (!value.empty())
        out += label + " : " + value + "\n";
}

// The profile's id stands in for a missing label.
std::string profileLabel(const json& server) {
    auto label = textOf(server, "profile_label");
    return label.empty() ? textOf(server, "profile") : label;
}
} // namespace

std::string formatBytes(double bytes) {
    static constexpr std::array<const char*, 5> units = {"o", "Ko", "Mo", "Go", "To"};
    // Negative, infinite and NaN values count as 0, which prints "0 o".
    double n = std::isfinite(bytes) && bytes > 0 ? bytes : 0;
    size_t u = 0;
    // Stops at the last unit, so larger amounts keep growing in "To". 1536 is divided once, to
    // 1.5, and prints "1,50 Ko".
    while (n >= 1024 && u + 1 < units.size()) {
        n /= 1024;
        u++;
    }
    char buf[32];
    // Fewer decimals as the number grows: 1,50, then 15,0, then 150; plain bytes have none.
    const int decimals = u == 0 ? 0 : n < 10 ? 2 : n < 100 ? 1 : 0;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, u == 0 ? std::round(n) : n);
    std::string s(buf);
    if (auto dot = s.find('.'); dot != std::string::npos)
        s[dot] = ',';
    return s + " " + units[u];
}

std::string formatDuration(int64_t seconds) {
    // A negative span, as when the clock was set back, shows as zero. Hours are not wrapped into
    // days: 90061 gives 25:01:01.
    const int64_t s = seconds > 0 ? seconds : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    return buf;
}

std::string tunnelTitle(const json& snapshot) {
    // The block outranks the tunnel's state, so it hides even "on".
    if (isTrue(snapshot, "blocked"))
        return "Trafic bloqué";
    const auto state = textOf(memberOf(snapshot, "tunnel"), "state");
    if (state == "on")
        return "Protégé";
    if (state == "connecting")
        return "Connexion en cours";
    if (state == "disconnecting")
        return "Déconnexion en cours";
    return "Non connecté";
}

std::string statusText(const json& snapshot, int64_t now) {
    std::string out;
    if (!isTrue(snapshot, "paired")) {
        out = "Cet appareil n'est pas associé à un compte VELMARO VPN.\n"
              "Associez-le avec « velmaro pair CODE » (le code de votre espace client).\n";
        line(out, "Information", textOf(snapshot, "notice"));
        return out;
    }
    out = "VELMARO VPN : " + tunnelTitle(snapshot) + "\n";
    line(out, "Attention", textOf(snapshot, "block_notice"));
    // These refer into snapshot, or to a null value whose members read as empty.
    const auto& tunnel = memberOf(snapshot, "tunnel");
    const auto& device = memberOf(snapshot, "device");
    const auto& server = memberOf(snapshot, "server");
    const bool on = textOf(tunnel, "state") == "on";
    line(out, "Erreur", textOf(tunnel, "error"));
    std::string dev = textOf(device, "name");
    if (auto ip = textOf(device, "ip"); !ip.empty())
        dev += " (" + ip + ")";
    line(out, "Appareil", dev);
    line(out, "Serveur", textOf(device, "server"));
    if (on) {
        line(out, "Adresse de sortie", textOf(server, "exit_ip"));
        line(out, "Adresse de sortie IPv6", textOf(server, "exit_ip6"));
        // An absent "since" reads as 0 and gives no duration.
        if (auto since = numberOf(tunnel, "since"); since > 0)
            line(out, "Connecté depuis", formatDuration(now - static_cast<int64_t>(since)));
        // Both counters get a line even when absent, because 0 is formatted as "0 o" and not as an
        // empty text.
        line(out, "Reçu", formatBytes(numberOf(tunnel, "rx")));
        line(out, "Envoyé", formatBytes(numberOf(tunnel, "tx")));
    }
    line(out, "Profil", profileLabel(server));
    line(out, "Autres tunnels WireGuard actifs", textOf(snapshot, "conflict"));
    line(out, "Service injoignable", textOf(snapshot, "status_error"));
    return out;
}

} // namespace velmaro
