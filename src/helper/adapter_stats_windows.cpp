// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/adapter_stats.h"

namespace velmaro {

Result<std::vector<PeerCounters>> adapterPeers(const std::string&) {
    return fail(std::string("adaptateur introuvable"));
}

} // namespace velmaro
