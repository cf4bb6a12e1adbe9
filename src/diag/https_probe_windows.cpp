// WinHTTP in asynchronous mode, so that one deadline covers the whole exchange (name
// resolution, connection, TLS, request and reply): each step waits for its completion
// notification only until the deadline, then the request handle is closed. WinHTTP's own
// certificate checks apply; no security flag lowers them.
#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <mutex>

#include "core/wide_windows.h"
#include "diag/https_probe.h"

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

// One exchange's completion state. WinHTTP may call back on its own threads until it
// announces that the request handle is closing, so the state keeps itself alive until then.
struct Exchange {
    std::shared_ptr<Exchange> self;
    std::unique_ptr<void, HandleClose> completed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::mutex mu;
    DWORD event = 0; // the last completion notification
    DWORD error = 0; // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR

    void complete(DWORD ev, DWORD err) {
        {
            std::lock_guard lock(mu);
            event = ev;
            error = err;
        }
        SetEvent(completed.get());
    }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (!x)
        return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        x->complete(status, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        x->complete(status, info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 1);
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

// Owns the request handle; closing it cancels whatever is pending. The exchange lives on until
// WinHTTP's closing notification, which may come later (Wine sends it only once a pending
// receive ends), so nothing waits for it here.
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

struct UrlParts {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port = 0;
    bool secure = false;
};

Result<UrlParts> splitUrl(const std::string& url) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts))
        return fail(lastWin32Error());
    UrlParts out;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty())
        out.path = L"/";
    out.port = parts.nPort;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return out;
}

Internet openSession(bool useProxy) {
    constexpr const wchar_t* agent = L"VELMARO-VPN-diagnostic";
    if (!useProxy)
        return Internet(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    Internet session(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) // systems before Windows 8.1: the configured default proxy
        session.reset(WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    return session;
}

bool prepare(Request& req, Exchange* x, std::chrono::milliseconds limit) {
    HINTERNET h = req.get();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)))
        return false;
    if (WinHttpSetStatusCallback(
            h, &onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return false;
    req.callbacksOn();
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features)))
        return false;
    const int ms = static_cast<int>(limit.count());
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    return true;
}

// Waits for `expected` until the deadline; the WinHTTP error (or a time-out) otherwise.
Status await(Exchange& x, Clock::time_point deadline, DWORD expected) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 ||
        WaitForSingleObject(x.completed.get(), static_cast<DWORD>(left.count())) != WAIT_OBJECT_0)
        return fail(win32Error(ERROR_WINHTTP_TIMEOUT));
    std::lock_guard lock(x.mu);
    if (x.event != expected)
        return fail(win32Error(x.error ? x.error : ERROR_WINHTTP_INTERNAL_ERROR));
    return {};
}

} // namespace

Result<std::chrono::nanoseconds> headRequestTime(const HeadRequest& request) {
    auto url = splitUrl(request.url);
    if (!url)
        return fail(url.error());
    const Internet session = openSession(request.useProxy);
    if (!session)
        return fail(lastWin32Error());
    const auto start = Clock::now();
    const auto deadline = start + request.limit;

    const Internet connection(WinHttpConnect(session.get(), url->host.c_str(), url->port, 0));
    if (!connection)
        return fail(lastWin32Error());
    auto x = std::make_shared<Exchange>();
    x->self = x;
    Request req(WinHttpOpenRequest(connection.get(), L"HEAD", url->path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   url->secure ? WINHTTP_FLAG_SECURE : 0),
                x);
    if (!req.get() || !x->completed || !prepare(req, x.get(), request.limit))
        return fail(lastWin32Error());

    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0))
        return fail(lastWin32Error());
    if (auto sent = await(*x, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE); !sent)
        return fail(sent.error());
    if (!WinHttpReceiveResponse(req.get(), nullptr))
        return fail(lastWin32Error());
    if (auto got = await(*x, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE); !got)
        return fail(got.error());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

} // namespace velmaro
