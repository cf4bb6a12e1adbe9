// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/pipe_transport.h"

namespace velmaro {

Result<std::unique_ptr<PipeStream>> pipeDial(std::chrono::milliseconds) {
    return fail(std::string("canal du service indisponible"));
}
Result<std::unique_ptr<PipeListener>> pipeListen() {
    return fail(std::string("canal du service indisponible"));
}

} // namespace velmaro
