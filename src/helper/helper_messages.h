// The helper's user-facing texts. They travel unchanged to the interface process.
#pragma once

namespace velmaro {

inline constexpr char kMsgInvalidRequest[] = "requête invalide";
inline constexpr char kMsgUnknownCommand[] = "commande inconnue";
inline constexpr char kMsgMissingConfig[] = "configuration manquante";
inline constexpr char kMsgNoStoredConfig[] = "aucune configuration enregistrée";
inline constexpr char kMsgCreateFailedPrefix[] = "création du tunnel impossible";
inline constexpr char kMsgStartFailedPrefix[] = "démarrage du tunnel impossible";
// "%d" stands for the tunnel service's exit code.
inline constexpr char kMsgStoppedTemplate[] =
    "le tunnel s'est arrêté (code %d). Vérifiez que le pare-feu autorise le trafic UDP sortant.";
inline constexpr char kMsgStartTimeout[] = "le tunnel met trop de temps à démarrer";
// A command that would change a tunnel that another user's session applied.
inline constexpr char kMsgOtherSession[] =
    "Le tunnel est utilisé par une autre session de cet ordinateur.";
// What a dead tunnel service left in the system could not be taken back.
inline constexpr char kMsgLeftoversPrefix[] = "nettoyage du tunnel impossible";

// The leak block of a full tunnel could not be put in place, or taken away.
inline constexpr char kMsgBlockFailedPrefix[] = "protection contre les fuites impossible";
inline constexpr char kMsgUnblockFailedPrefix[] = "levée du blocage impossible";

} // namespace velmaro
