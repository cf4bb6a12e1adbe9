// The tunnel engine as the interface process sees it. The one implementation talks to the
// privileged helper; tests substitute their own.
#pragma once

#include <cstdint>
#include <memory>

#include "core/error.h"
#include "core/tunnel_params.h"

namespace velmaro {

struct EngineStats {
    bool Up = false;
    bool Starting = false;
    uint64_t Rx = 0;
    uint64_t Tx = 0;
    int64_t LastHandshake = 0;
    // The helper holds the leak block of a full tunnel: nothing leaves outside the tunnel,
    // whether the tunnel runs or not. Sent as "blocked" only when true.
    bool Blocked = false;

    bool operator==(const EngineStats&) const = default;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual Status Apply(const TunnelParams& p) = 0;
    virtual Status Down() = 0;
    virtual Status Remove() = 0;
    virtual Result<EngineStats> Stats() = 0;
    virtual Status Up(bool persist) = 0;
    // Whether a running tunnel starts with the system; nothing when none runs.
    virtual Status Persist(bool persist) = 0;
};

// The helper pipe client.
std::shared_ptr<Engine> pipeEngine();

} // namespace velmaro
