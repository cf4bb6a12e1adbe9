#include "cli/cli.h"

namespace velmaro {

const char kUsage[] =
    "Usage : velmaro COMMANDE [OPTIONS]\n"
    "\n"
    "Pilote l'application VELMARO VPN de votre session ; elle est lancée en arrière-plan si\n"
    "elle ne tourne pas.\n"
    "\n"
    "Commandes :\n"
    "  status [--json]        l'état de la connexion (--json : l'état complet de l'application)\n"
    "  connect [--no-wait]    se connecter et attendre que la connexion soit protégée\n"
    "                         (--no-wait : rendre la main aussitôt)\n"
    "  disconnect             se déconnecter\n"
    "  pair CODE              associer cet appareil avec le code de votre espace client\n"
    "  unpair                 dissocier cet appareil\n"
    "  rotate                 changer d'adresse de sortie\n"
    "  profile [ID] [--json]  lister les profils de filtrage, ou choisir le profil ID\n"
    "  test [--json]          tester la connexion (cinq vérifications)\n"
    "  settings [NOM on|off]  afficher les réglages, ou en changer un :\n"
    "                         auto-connect, stay-connected, autostart\n"
    "  open                   ouvrir la fenêtre\n"
    "  quit                   quitter l'application\n"
    "  --help, --version\n"
    "\n"
    "Codes de sortie :\n"
    "  0  succès\n"
    "  1  l'opération a échoué ou a été refusée (le message est affiché)\n"
    "  2  commande, option ou valeur invalide\n"
    "  3  cet appareil n'est pas associé\n"
    "  4  l'application VELMARO VPN ne répond pas et n'a pas pu être lancée\n";

} // namespace velmaro
