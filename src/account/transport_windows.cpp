// WinHTTP transport on the asynchronous exchange of sys/, so that one deadline covers the
// whole exchange. A reusing transport keeps one WinHTTP session, whose connection pool serves
// concurrent calls; a non-reusing one disables keep-alive and the proxy. The proxy is the
// environment's when its variables name one (as the Linux edition's libcurl reads them),
// else the system's.
#include <mutex>

#include "account/api_error.h"
#include "account/client.h"
#include "account/endpoint_url.h"
#include "account/http_transport.h"
#include "account/proxy_env.h"
#include "core/wide_windows.h"
#include "sys/winhttp_exchange_windows.h"

namespace velmaro {

namespace {

using Clock = std::chrono::steady_clock;
using winhttp::Exchange;
using winhttp::Request;

// Turns one account request into one WinHTTP POST. The session is opened once per transport, while
// post builds its own connection, request and exchange, so concurrent calls share no per-call
// state. The send, the wait for headers and the body reads are each started asynchronously, then
// awaited before the next step. A failure before the headers arrive fails the call; a later one
// still returns the reply.
constexpr size_t kReadBufferBytes = 16384;

winhttp::Internet openAccountSession(const std::wstring& agent, bool useProxy) {
    if (useProxy) {
        if (auto env = proxyFromEnvironment()) {
            const std::wstring proxy = widen(env->proxy), bypass = widen(env->bypass);
            // WinHTTP expects WINHTTP_NO_PROXY_BYPASS rather than an empty string when there is no
            // bypass list.
            return winhttp::Internet(WinHttpOpen(
                agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), WINHTTP_FLAG_ASYNC));
        }
    }
    return winhttp::openSession(agent.c_str(), useProxy);
}

class WinHttpTransport final : public HttpTransport {
public:
    explicit WinHttpTransport(const TransportOptions& options)
        : options_(options), session_(openAccountSession(widen(userAgent()), options_.useProxy)) {}

    Result<RawReply> post(const HttpPost& request) const override {
        auto url = parseEndpointUrl(request.url);
        if (!url)
            return fail(url.error());
        if (!session_)
            return fail(kUnreachableText);
        // An absolute time taken once, so the waits share it: with a 10 s timeout, a send that
        // takes 4 s leaves 6 s for the headers and the body.
        const auto deadline = Clock::now() + options_.timeout;

        const winhttp::Internet connection(
            WinHttpConnect(session_.get(), widen(url->host).c_str(), url->port, 0));
        if (!connection)
            return fail(kUnreachableText);
        auto x = winhttp::makeExchange();
        // WinHTTP may still read the body after WinHttpSendRequest returns, so it is copied into
        // the exchange, beside the buffer that later reads fill.
        x->body = request.body;
        x->buffer.resize(kReadBufferBytes);
        Request req =
            winhttp::openRequest(connection.get(), L"POST", widen(url->target), url->secure, x);
        if (!req.get() || !x->completed || !prepare(req, request))
            return fail(kUnreachableText);

        const DWORD length = static_cast<DWORD>(x->body.size());
        // Both lengths are equal because the whole body goes with this call and no separate write
        // follows; an empty body is passed as no data.
        if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                length ? x->body.data() : WINHTTP_NO_REQUEST_DATA, length, length,
                                0) ||
            !winhttp::await(*x, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE))
            return fail(kUnreachableText);
        if (!WinHttpReceiveResponse(req.get(), nullptr) ||
            !winhttp::await(*x, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE))
            return fail(kUnreachableText);

        RawReply reply;
        DWORD status = 0, size = sizeof(status);
        WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        reply.status = static_cast<int>(status);
        readBody(req.get(), *x, deadline, reply);
        return reply;
    }

private:
    bool prepare(Request& req, const HttpPost& request) const {
        // A redirect would carry the device token to whatever address it names.
        DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
        if (!options_.reuseConnections)
            disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
        if (!winhttp::prepare(req, disabled, options_.timeout))
            return false;
        for (const auto& [name, value] : request.headers) {
            const std::wstring line = widen(name + ": " + value);
            // The length -1 means the line is null-terminated. Add with replace sets the header
            // whether or not it exists, so a repeated name keeps its last value.
            if (!WinHttpAddRequestHeaders(req.get(), line.c_str(), static_cast<DWORD>(-1L),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return false;
        }
        return true;
    }

    // Reads up to one byte past the limit to tell a cut body; a failure keeps what arrived.
    static void readBody(HINTERNET h, Exchange& x, Clock::time_point deadline, RawReply& reply) {
        for (;;) {
            if (!WinHttpReadData(h, x.buffer.data(), static_cast<DWORD>(x.buffer.size()),
                                 nullptr) ||
                !winhttp::await(x, deadline, WINHTTP_CALLBACK_STATUS_READ_COMPLETE))
                return;
            DWORD n = 0;
            {
                // The completion can arrive on a WinHTTP thread, so the count is read under the
                // mutex.
                std::lock_guard lock(x.mu);
                n = x.bytes;
            }
            if (n == 0)
                return;
            // Cannot underflow, since the body never grows past the limit. With 100 bytes of room,
            // a block of 150 keeps 100 and is marked truncated; a block of exactly 100 leaves no
            // room, and the next read decides: 0 bytes means complete, more means cut.
            const size_t room = kMaxReplyBytes - reply.body.size();
            if (n > room) {
                reply.body.append(x.buffer.data(), room);
                reply.truncated = true;
                return;
            }
            reply.body.append(x.buffer.data(), n);
        }
    }

    // Must stay declared before session_, whose initialiser reads options_.useProxy: members are
    // initialised in declaration order.
    TransportOptions options_;
    winhttp::Internet session_;
};

} // namespace

std::shared_ptr<const HttpTransport> makeHttpTransport(const TransportOptions& options) {
    return std::make_shared<WinHttpTransport>(options);
}

const char* editionName() {
    return "Windows";
}

} // namespace velmaro
