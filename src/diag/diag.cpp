#include "diag/diag.h"

#include "build_settings.h"
#include "diag/diag_targets.h"
#include "diag/dns_probe.h"
#include "diag/elapsed_text.h"
#include "diag/https_probe.h"
#include "diag/resolve.h"
#include "diag/tcp_probe.h"

namespace velmaro {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

DiagResult timedLine(std::string name, const Result<std::chrono::nanoseconds>& time,
                     std::string failure) {
    if (!time)
        return {std::move(name), false, std::move(failure)};
    return {std::move(name), true, elapsedText(*time)};
}

DiagResult otherTunnelsLine(const DiagTargets& targets) {
    const auto tunnels =
        targets.listOtherTunnels ? targets.listOtherTunnels() : std::vector<std::string>{};
    if (tunnels.empty())
        return {"Autre tunnel actif", true, "Aucun conflit détecté"};
    return {"Autre tunnel actif", false,
            "Un autre tunnel WireGuard est actif (" + joined(tunnels) +
                "). Désactivez-le avant d'utiliser VELMARO VPN."};
}

DiagResult dnsLine(const DiagTargets& targets, const std::string& dnsServer) {
    const DnsProbeTarget probe{
        .port = targets.dnsPort, .testName = targets.dnsTestName, .limit = targets.limits.dns};
    return timedLine("DNS du VPN (" + dnsServer + ")", dnsProbeAt(dnsServer, probe),
                     "Pas de réponse. Le tunnel ne transporte pas le trafic jusqu'au serveur.");
}

DiagResult internetLine(const DiagTargets& targets) {
    return timedLine(
        "Accès Internet par adresse IP",
        tcpConnectTime(targets.tcpAddress, targets.tcpPort, targets.limits.tcp),
        "Connexion impossible. Le trafic ne ressort pas du serveur ou n'y arrive pas.");
}

DiagResult resolutionLine(const DiagTargets& targets) {
    std::string name = "Résolution de " + targets.accountHost;
    auto addresses = resolveHost(targets.accountHost, targets.limits.resolve);
    if (!addresses)
        return {std::move(name), false, "Échec de la résolution de noms."};
    return {std::move(name), true, joined(*addresses)};
}

DiagResult httpsLine(const DiagTargets& targets) {
    const HeadRequest request{
        .url = targets.httpsUrl, .limit = targets.limits.https, .useProxy = targets.httpsUseProxy};
    return timedLine("Accès à l'espace client (HTTPS)", headRequestTime(request),
                     "Échec de la connexion sécurisée.");
}

} // namespace

DiagTargets builtInDiagTargets() {
    const std::string accountHost = build::kAccountHost;
    return {
        .listOtherTunnels = otherTunnels,
        .dnsPort = 53,
        .dnsTestName = build::kDnsTestName,
        .tcpAddress = "1.1.1.1",
        .tcpPort = 443,
        .accountHost = accountHost,
        .httpsUrl = "https://" + accountHost + "/",
        .httpsUseProxy = true,
        .limits = {},
    };
}

// Each check starts once the previous one has finished, so a run stays within the sum of the
// limits (about 21 s) plus the tunnel listing: inside the web server's 30 s write limit.
std::vector<DiagResult> runDiagWith(const DiagTargets& targets, const std::string& dnsServer) {
    std::vector<DiagResult> lines;
    lines.push_back(otherTunnelsLine(targets));
    lines.push_back(dnsLine(targets, dnsServer));
    lines.push_back(internetLine(targets));
    lines.push_back(resolutionLine(targets));
    lines.push_back(httpsLine(targets));
    return lines;
}

std::vector<DiagResult> runDiag(const std::string& dnsServer) {
    return runDiagWith(builtInDiagTargets(), dnsServer);
}

} // namespace velmaro
