// The tunnel library as the helper uses it: parse and store the configuration, delete it, and
// read the running adapter's peer counters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "tunnel/wg_config.h"

namespace velmaro {

struct PeerCounters {
    uint64_t rx = 0;
    uint64_t tx = 0;
    int64_t lastHandshake = 0; // Unix seconds, 0 when none
};

class TunnelBackend {
public:
    virtual ~TunnelBackend() = default;
    virtual Result<WgConfig> parse(const std::string& wgQuickText, const std::string& name) = 0;
    // Encrypts and writes the configuration under the data directory, replacing any old one.
    virtual Status save(const WgConfig& config) = 0;
    // The stored configuration, decrypted and parsed.
    virtual Result<WgConfig> load(const std::string& name) = 0;
    // Deletes the stored configuration; a missing file fails with `notFound` set.
    virtual Status remove(const std::string& name) = 0;
    // The adapter's peers in order; fails when the adapter is missing.
    virtual Result<std::vector<PeerCounters>> peers(const std::string& name) = 0;
    // Takes back what a tunnel service of that name left in the system when it died; only
    // while none runs. Backends with nothing of the kind keep this default.
    virtual Status clearLeftovers(const std::string&) { return {}; }
};

// The real library under the machine data directory.
std::shared_ptr<TunnelBackend> systemTunnelBackend();

// A Windows file time (100 ns since 1601) as Unix seconds, 0 when not after 1970.
int64_t unixFromFileTime(uint64_t fileTime);

} // namespace velmaro
