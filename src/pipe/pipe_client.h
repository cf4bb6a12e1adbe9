// The client side of the helper pipe: one request per connection.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/tunnel_params.h"
#include "pipe/pipe_protocol.h"
#include "pipe/pipe_transport.h"

namespace velmaro {

using PipeDialer = std::function<Result<std::unique_ptr<PipeStream>>(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kPipeBusyWait{4000};
inline constexpr std::chrono::seconds kPipeDeadline{60};

// What one call gives back: the reply as the helper sent it, also when its "ok" is false
// (empty when no reply was read), and the call's status.
struct PipeReply {
    HelperResp reply;
    Status status;

    explicit operator bool() const { return status.has_value(); }
    const Error& error() const { return status.error(); }
    const HelperResp& operator*() const { return reply; }
    const HelperResp* operator->() const { return &reply; }
};

// Sends one request and reads its reply. On "ok" false the error's text is exactly the
// reply's "err"; an unreachable helper gives the fixed message.
PipeReply pipeCall(const std::string& cmd, const std::optional<TunnelParams>& params, bool persist);
// The same over another transport (tests).
PipeReply pipeCallWith(const PipeDialer& dial, const std::string& cmd,
                       const std::optional<TunnelParams>& params, bool persist);

// The Engine over a given transport; `pipeEngine()` uses the system's.
std::shared_ptr<Engine> pipeEngineWith(PipeDialer dial);

} // namespace velmaro
