#include "pipe/pipe_client.h"

#include <array>

#include "pipe/pipe_messages.h"

namespace velmaro {

namespace {
// A reply is a few hundred bytes; anything far larger is not a helper talking.
constexpr size_t kMaxReply = 1u << 20;

Result<std::string> readReplyLine(PipeStream& s) {
    std::string got;
    std::array<char, 8192> buf;
    for (;;) {
        auto n = s.readSome(buf);
        if (!n)
            return fail(n.error());
        if (*n == 0)
            return got; // the decoder reports a missing or cut value
        got.append(buf.data(), *n);
        if (got.find('\n') != std::string::npos || got.size() > kMaxReply)
            return got;
    }
}
} // namespace

PipeReply pipeCallWith(const PipeDialer& dial, const std::string& cmd,
                       const std::optional<TunnelParams>& params, bool persist) {
    auto failed = [](Error e) { return PipeReply{.status = std::unexpected(std::move(e))}; };
    HelperReq req{cmd, params, persist};
    auto stream = dial(kPipeBusyWait);
    if (!stream)
        return failed(Error(kMsgHelperUnreachable));
    auto& s = **stream;
    s.setDeadline(PipeClock::now() + kPipeDeadline);
    std::string line = encodeRequest(req) + "\n";
    if (auto w = s.writeAll(line); !w)
        return failed(w.error());
    auto text = readReplyLine(s);
    if (!text)
        return failed(text.error());
    auto resp = decodeResponse(*text);
    if (!resp)
        return failed(resp.error());
    PipeReply r{.reply = std::move(*resp)};
    if (!r.reply.OK)
        r.status = fail(r.reply.Err);
    return r;
}

PipeReply pipeCall(const std::string& cmd, const std::optional<TunnelParams>& params,
                   bool persist) {
    return pipeCallWith(pipeDial, cmd, params, persist);
}

} // namespace velmaro
