#include "cli/status_text.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace velmaro {

namespace {
using json = nlohmann::json;

std::string text(const json& obj, const char* key) {
    if (!obj.is_object())
        return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number(const json& obj, const char* key) {
    if (!obj.is_object())
        return 0;
    auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? it->get<double>() : 0;
}

const json& member(const json& obj, const char* key) {
    static const json none;
    if (!obj.is_object())
        return none;
    auto it = obj.find(key);
    return it != obj.end() ? *it : none;
}

void line(std::string& out, const std::string& label, const std::string& value) {
    if (!value.empty())
        out += label + " : " + value + "\n";
}

std::string profileLabel(const json& server) {
    auto label = text(server, "profile_label");
    return label.empty() ? text(server, "profile") : label;
}
} // namespace

std::string formatBytes(double bytes) {
    static constexpr std::array<const char*, 5> units = {"o", "Ko", "Mo", "Go", "To"};
    double n = std::isfinite(bytes) && bytes > 0 ? bytes : 0;
    size_t u = 0;
    while (n >= 1024 && u + 1 < units.size()) {
        n /= 1024;
        u++;
    }
    char buf[32];
    const int decimals = u == 0 ? 0 : n < 10 ? 2 : n < 100 ? 1 : 0;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, u == 0 ? std::round(n) : n);
    std::string s(buf);
    if (auto dot = s.find('.'); dot != std::string::npos)
        s[dot] = ',';
    return s + " " + units[u];
}

std::string formatDuration(int64_t seconds) {
    const int64_t s = seconds > 0 ? seconds : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    return buf;
}

std::string tunnelTitle(const json& snapshot) {
    if (member(snapshot, "blocked") == true)
        return "Trafic bloqué";
    const auto state = text(member(snapshot, "tunnel"), "state");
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
    if (member(snapshot, "paired") != true) {
        out = "Cet appareil n'est pas associé à un compte VELMARO VPN.\n"
              "Associez-le avec « velmaro pair CODE » (le code de votre espace client).\n";
        line(out, "Information", text(snapshot, "notice"));
        return out;
    }
    out = "VELMARO VPN : " + tunnelTitle(snapshot) + "\n";
    line(out, "Attention", text(snapshot, "block_notice"));
    const auto& tunnel = member(snapshot, "tunnel");
    const auto& device = member(snapshot, "device");
    const auto& server = member(snapshot, "server");
    const bool on = text(tunnel, "state") == "on";
    line(out, "Erreur", text(tunnel, "error"));
    std::string dev = text(device, "name");
    if (auto ip = text(device, "ip"); !ip.empty())
        dev += " (" + ip + ")";
    line(out, "Appareil", dev);
    line(out, "Serveur", text(device, "server"));
    if (on) {
        line(out, "Adresse de sortie", text(server, "exit_ip"));
        line(out, "Adresse de sortie IPv6", text(server, "exit_ip6"));
        if (auto since = number(tunnel, "since"); since > 0)
            line(out, "Connecté depuis", formatDuration(now - static_cast<int64_t>(since)));
        line(out, "Reçu", formatBytes(number(tunnel, "rx")));
        line(out, "Envoyé", formatBytes(number(tunnel, "tx")));
    }
    line(out, "Profil", profileLabel(server));
    line(out, "Autres tunnels WireGuard actifs", text(snapshot, "conflict"));
    line(out, "Service injoignable", text(snapshot, "status_error"));
    return out;
}

} // namespace velmaro
