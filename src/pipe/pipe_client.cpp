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

Result<HelperResp> pipeCallWith(const PipeDialer& dial, const std::string& cmd,
                                const std::optional<TunnelParams>& params, bool persist) {
    HelperReq req{cmd, params, persist};
    auto stream = dial(kPipeBusyWait);
    if (!stream)
        return fail(kMsgHelperUnreachable);
    auto& s = **stream;
    s.setDeadline(PipeClock::now() + kPipeDeadline);
    std::string line = encodeRequest(req) + "\n";
    if (auto w = s.writeAll(line); !w)
        return fail(w.error());
    auto text = readReplyLine(s);
    if (!text)
        return fail(text.error());
    auto resp = decodeResponse(*text);
    if (!resp)
        return fail(resp.error());
    if (!resp->OK)
        return fail(resp->Err);
    return *resp;
}

Result<HelperResp> pipeCall(const std::string& cmd, const std::optional<TunnelParams>& params,
                            bool persist) {
    return pipeCallWith(pipeDial, cmd, params, persist);
}

} // namespace velmaro
