// Pairing and the device lifecycle. Provisional until the account client exists: the code
// and pairing checks run, the account service is reported unreachable.
#include "core/app.h"

namespace velmaro {

namespace {
std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
} // namespace

Status App::Pair(const std::string& code) {
    const std::string c = trimmed(code);
    if (c.size() < 8)
        return fail("Saisissez le code à 8 caractères affiché dans votre espace client.");
    {
        std::shared_lock lock(mu);
        if (sec)
            return fail("Cet ordinateur est déjà associé.");
    }
    return fail("Impossible de joindre VELMARO. Vérifiez votre connexion.");
}

Status App::Unpair() {
    {
        std::shared_lock lock(mu);
        if (!sec)
            return fail(kNotPaired);
    }
    return fail("Impossible de joindre VELMARO. Vérifiez votre connexion.");
}

void App::refreshParams() {}
void App::revoked() {}

} // namespace velmaro
