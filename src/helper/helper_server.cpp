#include "helper/helper_server.h"

#include <algorithm>
#include <array>
#include <new>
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
        const size_t lf = chunk.find('\n');
        const size_t take = lf == std::string_view::npos ? chunk.size() : lf + 1;
        if (line.size() + take > kMaxRequestLine)
            return std::nullopt;
        line.append(chunk.substr(0, take));
        if (lf != std::string_view::npos)
            return line;
    }
}

void serveOne(Helper& helper, PipeStream& s, const Caller& caller, std::atomic<bool>* busy) {
    const auto deadline = PipeClock::now() + kConnectionDeadline;
    s.setDeadline(deadline);
    auto line = readRequestLine(s);
    if (!line)
        return;
    if (busy)
        *busy = true;
    HelperResp resp;
    if (auto req = decodeRequest(*line); !req) {
        resp = HelperResp{.OK = false, .Err = kMsgInvalidRequest};
    } else {
        line.reset(); // not held while waiting for the turn
        // The reply is a few hundred bytes at most: its write does not wait for the client.
        CommandTurn turn{
            .caller = caller,
            .deadline = deadline,
            .clientGone = [&s] { return s.peerGone(); },
            .deliver = [&s](const HelperResp& r) { (void)s.writeAll(encodeResponse(r) + "\n"); }};
        (void)helper.handleInTurn(*req, turn);
        return;
    }
    (void)s.writeAll(encodeResponse(resp) + "\n");
}
} // namespace

Caller HelperServer::callerOf(const PipeStream& s) {
    return Caller{.identity = s.peerIdentity(), .admin = s.peerIsAdministrator()};
}

void HelperServer::answer(Helper& helper, PipeStream& s, const Caller& caller,
                          std::atomic<bool>* busy) {
    try {
        serveOne(helper, s, caller, busy);
    } catch (const std::bad_alloc&) {
        // This client is dropped without a reply; the others and the helper go on.
    }
}

HelperServer::HelperServer(std::shared_ptr<Helper> helper, std::unique_ptr<PipeListener> listener,
                           ServerLimits limits)
    : helper_(std::move(helper)), listener_(std::move(listener)), limits_(limits) {}

HelperServer::~HelperServer() {
    stop();
}

void HelperServer::serve() {
    auto retry = limits_.firstRetry;
    while (waitForRoom()) {
        auto stream = listener_->accept();
        if (!stream) {
            // Closed, or short of handles or memory for a moment: a helper that stopped
            // accepting would still look healthy to the service manager, so try again.
            std::unique_lock l(mu_);
            if (changed_.wait_for(l, retry, [this] { return stopping_; }))
                return;
            retry = std::min(retry * 2, limits_.lastRetry);
            continue;
        }
        retry = limits_.firstRetry;
        try {
            // Named once, as the client connects: the count of its connections and the
            // rights of its commands go by the same name.
            Caller caller = callerOf(**stream);
            admit(std::move(*stream), std::move(caller));
        } catch (const std::bad_alloc&) {
            // This client is closed; the next one may find memory again.
        }
    }
}

bool HelperServer::waitForRoom() {
    std::unique_lock l(mu_);
    changed_.wait(l, [this] { return stopping_ || open_ < limits_.connections; });
    return !stopping_;
}

void HelperServer::admit(std::unique_ptr<PipeStream> stream, Caller caller) {
    std::lock_guard l(mu_);
    if (stopping_)
        return;
    reapFinished();
    const std::string identity = caller.identity;
    size_t& mine = perClient_[identity];
    if (mine >= limits_.perClient)
        return; // closed at once, without reading anything
    auto& c = conns_.emplace_back();
    c.stream = std::move(stream);
    c.caller = std::move(caller);
    try {
        c.thread = std::thread([this, &c] {
            answer(*helper_, *c.stream, c.caller, &c.busy);
            std::lock_guard g(mu_);
            c.stream.reset(); // closes the connection: the client reads the end
            c.done = true;
            --open_;
            if (--perClient_[c.caller.identity] == 0)
                perClient_.erase(c.caller.identity);
            changed_.notify_all();
        });
    } catch (const std::system_error&) {
        // Out of threads: this client is turned away, the helper goes on.
        conns_.pop_back();
        if (mine == 0)
            perClient_.erase(identity);
        return;
    }
    ++mine;
    ++open_;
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
        changed_.notify_all();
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
