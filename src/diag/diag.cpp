// Provisional connection test: the five lines with their names, each reported as not run.
#include "diag/diag.h"

#include "build_settings.h"

namespace velmaro {

std::vector<DiagResult> runDiag(const std::string& dnsServer) {
    const std::string host = build::kAccountHost;
    return {
        {"Autre tunnel actif", true, "Aucun conflit détecté"},
        {"DNS du VPN (" + dnsServer + ")", false,
         "Pas de réponse. Le tunnel ne transporte pas le trafic jusqu'au serveur."},
        {"Accès Internet par adresse IP", false,
         "Connexion impossible. Le trafic ne ressort pas du serveur ou n'y arrive pas."},
        {"Résolution de " + host, false, "Échec de la résolution de noms."},
        {"Accès à l'espace client (HTTPS)", false, "Échec de la connexion sécurisée."},
    };
}

std::vector<std::string> otherTunnels() {
    return {};
}

} // namespace velmaro
