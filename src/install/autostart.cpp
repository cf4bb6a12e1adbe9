// Provisional: the start-with-the-session entry is not written yet.
#include "install/autostart.h"

namespace velmaro {

Status setAutostart(bool) {
    return fail("démarrage automatique indisponible dans cette version");
}

} // namespace velmaro
