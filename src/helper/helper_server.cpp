#include "helper/helper_server.h"

#include <array>
#include <string>
#include <system_error>

#include "helper/helper_messages.h"
#include "pipe/pipe_protocol.h"

namespace velmaro {

namespace {
constexpr auto kConnectionDeadline = std::chrono::seconds(60);

// The request line up to its first line feed, or nothing when the connection ends, fails or
// sends more than the line limit first.
std::optional<std::string> readRequestLine(PipeStream& s) {
    std::string line;
    std::array<char, 8192> buf;
    for (;;) {
        auto n = s.readSome(buf);
        if (!n || *n == 0)
            return std::nullopt;
        std::string_view chunk(buf.data(), *n);
        if (auto lf = chunk.find('\n'); lf != std::string_view::npos) {
            line.append(chunk.substr(0, lf + 1));
            return line;
        }
        line.append(chunk);
        if (line.size() > kMaxRequestLine)
            return std::nullopt;
    }
}
} // namespace

void HelperServer::answer(Helper& helper, PipeStream& s, std::atomic<bool>* busy) {
    s.setDeadline(PipeClock::now() + kConnectionDeadline);
    auto line = readRequestLine(s);
    if (!line)
        return;
    if (busy)
        *busy = true;
    HelperResp resp;
    if (auto req = decodeRequest(*line); !req) {
        resp = HelperResp{.OK = false, .Err = kMsgInvalidRequest};
    } else {
        auto r = helper.handleUnlessStopped(req->Cmd, req->Params, req->Persist);
        if (!r)
            return;
        resp = std::move(*r);
    }
    (void)s.writeAll(encodeResponse(resp) + "\n");
}

HelperServer::HelperServer(std::shared_ptr<Helper> helper, std::unique_ptr<PipeListener> listener)
    : helper_(std::move(helper)), listener_(std::move(listener)) {}

HelperServer::~HelperServer() {
    stop();
}

void HelperServer::serve() {
    for (;;) {
        auto stream = listener_->accept();
        if (!stream)
            return;
        std::lock_guard l(mu_);
        if (stopping_)
            return;
        reapFinished();
        auto& c = conns_.emplace_back();
        c.stream = std::move(*stream);
        try {
            c.thread = std::thread([this, &c] {
                answer(*helper_, *c.stream, &c.busy);
                std::lock_guard g(mu_);
                c.stream.reset(); // closes the connection: the client reads the end
                c.done = true;
            });
        } catch (const std::system_error&) {
            // Out of threads: this client is turned away, the helper goes on.
            conns_.pop_back();
        }
    }
}

void HelperServer::reapFinished() {
    for (auto it = conns_.begin(); it != conns_.end();) {
        if (it->done) {
            it->thread.join();
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
}

void HelperServer::stop() {
    {
        std::lock_guard l(mu_);
        if (stopping_ && conns_.empty())
            return;
        stopping_ = true;
    }
    listener_->close();
    // The command in progress ends on its own and gets its reply; those still waiting are
    // not started. Only connections that have not sent their request yet are cut.
    helper_->shutdown();
    std::list<Conn> conns;
    {
        std::lock_guard l(mu_);
        for (auto& c : conns_)
            if (c.stream && !c.busy)
                c.stream->abort();
        conns.splice(conns.end(), conns_);
    }
    for (auto& c : conns)
        c.thread.join();
}

} // namespace velmaro
