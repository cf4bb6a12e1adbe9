#include "account/api_error.h"

#include <array>
#include <utility>

namespace velmaro {

namespace {
constexpr char kServerSide[] = "Erreur côté serveur. Réessayez dans un instant.";

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTexts{{
    {"rate", "Trop de tentatives. Patientez quelques minutes."},
    {"limit", "Nombre maximal d'appareils atteint pour cet abonnement."},
    {"no_ip", kServerSide},
    {"server", kServerSide},
    {"bad_key", "Clé refusée par le serveur. Réessayez."},
    {"bad_code", "Code invalide, expiré ou déjà utilisé."},
    {"dedicated", "Votre IP dédiée ne change pas."},
    {"unavailable", "Le service est momentanément indisponible."},
    {"unauthorized", "Cet appareil a été supprimé de votre espace client."},
    {"not_connected", "Connectez-vous d'abord pour changer d'IP."},
    {"service_inactive", "Votre abonnement VELMARO VPN n'est pas actif."},
}};
} // namespace

std::string apiErrorText(std::string_view code) {
    for (const auto& [c, text] : kTexts)
        if (c == code)
            return std::string(text);
    return "Erreur de communication avec VELMARO.";
}

Error apiError(std::string code, int httpStatus) {
    Error e(apiErrorText(code));
    e.api = ApiErrorInfo{std::move(code), httpStatus};
    return e;
}

} // namespace velmaro
