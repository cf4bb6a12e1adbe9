#include <gtest/gtest.h>

#include "account/api_error.h"

namespace velmaro {
namespace {

TEST(AccountErrorText, EveryCodeUnknownAndEmpty) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rate", "Trop de tentatives. Patientez quelques minutes."},
        {"limit", "Nombre maximal d'appareils atteint pour cet abonnement."},
        {"no_ip", "Erreur côté serveur. Réessayez dans un instant."},
        {"server", "Erreur côté serveur. Réessayez dans un instant."},
        {"bad_key", "Clé refusée par le serveur. Réessayez."},
        {"bad_code", "Code invalide, expiré ou déjà utilisé."},
        {"dedicated", "Votre IP dédiée ne change pas."},
        {"unavailable", "Le service est momentanément indisponible."},
        {"unauthorized", "Cet appareil a été supprimé de votre espace client."},
        {"not_connected", "Connectez-vous d'abord pour changer d'IP."},
        {"service_inactive", "Votre abonnement VELMARO VPN n'est pas actif."},
        {"", "Erreur de communication avec VELMARO."},
        {"teapot", "Erreur de communication avec VELMARO."},
        {"RATE", "Erreur de communication avec VELMARO."},  // exact, case-sensitive
        {"rate ", "Erreur de communication avec VELMARO."}, // no trimming
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(apiErrorText(code), text) << "code '" << code << "'";
}

TEST(AccountError, StaysRecognisableWhenWrapped) {
    const Error e = apiError("unauthorized", 401);
    EXPECT_EQ(e.text, "Cet appareil a été supprimé de votre espace client.");
    const Error wrapped = e.wrap("statut");
    EXPECT_EQ(wrapped.text, "statut : Cet appareil a été supprimé de votre espace client.");
    ASSERT_TRUE(wrapped.api);
    EXPECT_EQ(wrapped.api->code, "unauthorized");
    EXPECT_EQ(wrapped.api->http, 401);
    EXPECT_TRUE(wrapped.isApiCode("unauthorized"));
    EXPECT_FALSE(Error("x").isApiCode(""));
}

} // namespace
} // namespace velmaro
