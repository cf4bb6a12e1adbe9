// WinHTTP transport in asynchronous mode, so that one deadline covers the whole exchange
// (name resolution, connection, request and reply): every step waits for its completion
// notification only until the deadline, then the request handle is closed. A reusing
// transport keeps one WinHTTP session, whose connection pool serves concurrent calls; a
// non-reusing one disables keep-alive and the proxy.
#include <windows.h>

#include <winhttp.h>

#include <array>
#include <mutex>

#include "account/api_error.h"
#include "account/client.h"
#include "account/endpoint_url.h"
#include "account/http_transport.h"
#include "core/wide_windows.h"

namespace velmaro {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetClose {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

struct HandleClose {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using EventHandle = std::unique_ptr<void, HandleClose>;

// One exchange's completion state. WinHTTP may call back on its own threads until it
// announces that the request handle is closing, so the state keeps itself alive until then.
struct Exchange {
    std::shared_ptr<Exchange> self;
    EventHandle completed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::mutex mu;
    DWORD event = 0;  // the last completion notification
    DWORD error = 0;  // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
    DWORD bytes = 0;  // with WINHTTP_CALLBACK_STATUS_READ_COMPLETE
    std::string body; // the request body, which must outlive the send
    std::array<char, 16384> buffer{};

    void complete(DWORD ev, DWORD err, DWORD n) {
        {
            std::lock_guard lock(mu);
            event = ev;
            error = err;
            bytes = n;
        }
        SetEvent(completed.get());
    }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (!x)
        return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        x->complete(status, 0, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        x->complete(status, 0, infoLength);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        x->complete(status, info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 1, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
        std::shared_ptr<Exchange> last;
        {
            std::lock_guard lock(x->mu);
            last = std::move(x->self);
        }
        break; // `last` may destroy the exchange here: this was its final notification
    }
    default:
        break;
    }
}

// Owns the request handle; closing it cancels whatever is pending. The exchange lives on
// until WinHTTP's closing notification, which may come later (Wine sends it only once a
// pending receive ends), so nothing waits for it here.
class Request {
public:
    Request(HINTERNET h, std::shared_ptr<Exchange> x) : handle_(h), x_(std::move(x)) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
        if (!handle_)
            return;
        if (!callbacks_)
            x_->self.reset(); // no notification will come
        WinHttpCloseHandle(handle_);
    }
    [[nodiscard]] HINTERNET get() const { return handle_; }
    void callbacksOn() { callbacks_ = true; }

private:
    HINTERNET handle_;
    std::shared_ptr<Exchange> x_;
    bool callbacks_ = false;
};

class WinHttpTransport final : public HttpTransport {
public:
    explicit WinHttpTransport(const TransportOptions& options) : options_(options) {
        const std::wstring agent = widen(userAgent());
        if (options_.useProxy) {
            session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                       WINHTTP_FLAG_ASYNC));
            if (!session_) // systems before Windows 8.1: the configured default proxy
                session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                           WINHTTP_FLAG_ASYNC));
        } else {
            session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                       WINHTTP_FLAG_ASYNC));
        }
    }

    Result<RawReply> post(const HttpPost& request) const override {
        auto url = parseEndpointUrl(request.url);
        if (!url)
            return fail(url.error());
        if (!session_)
            return fail(kUnreachableText);
        const auto deadline = Clock::now() + options_.timeout;

        Internet connection(WinHttpConnect(session_.get(), widen(url->host).c_str(), url->port, 0));
        if (!connection)
            return fail(kUnreachableText);
        auto x = std::make_shared<Exchange>();
        x->self = x;
        x->body = request.body;
        Request req(WinHttpOpenRequest(connection.get(), L"POST", widen(url->target).c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       url->secure ? WINHTTP_FLAG_SECURE : 0),
                    x);
        if (!req.get() || !x->completed || !prepare(req, x.get(), request))
            return fail(kUnreachableText);

        const DWORD length = static_cast<DWORD>(x->body.size());
        if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                length ? x->body.data() : WINHTTP_NO_REQUEST_DATA, length, length,
                                0) ||
            !await(*x, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE))
            return fail(kUnreachableText);
        if (!WinHttpReceiveResponse(req.get(), nullptr) ||
            !await(*x, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE))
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
    bool prepare(Request& req, Exchange* x, const HttpPost& request) const {
        HINTERNET h = req.get();
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x);
        if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)))
            return false;
        if (WinHttpSetStatusCallback(
                h, &onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return false;
        req.callbacksOn();
        // A redirect would carry the device token to whatever address it names.
        DWORD features = WINHTTP_DISABLE_REDIRECTS;
        if (!options_.reuseConnections)
            features |= WINHTTP_DISABLE_KEEP_ALIVE;
        if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features)))
            return false;
        const int ms = static_cast<int>(options_.timeout.count());
        WinHttpSetTimeouts(h, ms, ms, ms, ms);
        for (const auto& [name, value] : request.headers) {
            const std::wstring line = widen(name + ": " + value);
            if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(-1L),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return false;
        }
        return true;
    }

    // Waits for `expected` until the deadline; false on a request error or time-out.
    static bool await(Exchange& x, Clock::time_point deadline, DWORD expected) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (WaitForSingleObject(x.completed.get(), static_cast<DWORD>(left.count())) !=
            WAIT_OBJECT_0)
            return false;
        std::lock_guard lock(x.mu);
        return x.event == expected;
    }

    // Reads up to one byte past the limit to tell a cut body; a failure keeps what arrived.
    static void readBody(HINTERNET h, Exchange& x, Clock::time_point deadline, RawReply& reply) {
        for (;;) {
            if (!WinHttpReadData(h, x.buffer.data(), static_cast<DWORD>(x.buffer.size()),
                                 nullptr) ||
                !await(x, deadline, WINHTTP_CALLBACK_STATUS_READ_COMPLETE))
                return;
            DWORD n = 0;
            {
                std::lock_guard lock(x.mu);
                n = x.bytes;
            }
            if (n == 0)
                return;
            const size_t room = kMaxReplyBytes - reply.body.size();
            if (n > room) {
                reply.body.append(x.buffer.data(), room);
                reply.truncated = true;
                return;
            }
            reply.body.append(x.buffer.data(), n);
        }
    }

    TransportOptions options_;
    Internet session_;
};

} // namespace

std::shared_ptr<const HttpTransport> makeHttpTransport(const TransportOptions& options) {
    return std::make_shared<WinHttpTransport>(options);
}

const char* editionName() {
    return "Windows";
}

} // namespace velmaro
