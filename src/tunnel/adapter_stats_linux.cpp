// Peer counters from `wg show <name> dump`: a first line for the interface, then one line per
// peer with tab-separated public key, preshared key, endpoint, allowed IPs, latest handshake
// (Unix seconds), bytes received, bytes sent and keepalive.
#include "tunnel/adapter_stats.h"

#include <charconv>

#include "sys/process.h"
#include "tunnel/wg_dump.h"

namespace velmaro {

Result<std::vector<PeerCounters>> adapterPeers(const std::string& tunnelName) {
    auto out = runChecked(systemProgram("wg"), {"show", tunnelName, "dump"});
    if (!out)
        return fail(out.error());
    return parseWgDump(*out);
}

} // namespace velmaro
