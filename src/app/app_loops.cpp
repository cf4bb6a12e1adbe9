// Background loops. Provisional: nothing runs in the background yet.
#include "app/app.h"

namespace velmaro {

void App::Start() {}
void App::refreshStatus() {}

} // namespace velmaro
