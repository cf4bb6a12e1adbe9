/*
 * Turns WinHTTP's callbacks into waits on an event. The order is openSession, makeExchange,
 * openRequest, prepare, then one await for each asynchronous call the caller starts. onStatus
 * receives the notifications and hands each result to Exchange::complete, which stores it under
 * the mutex and signals the event that await sleeps on. The exchange's reference to itself keeps
 * it alive for late callbacks until the handle-closing notification drops it.
 */
#include "sys/winhttp_exchange_windows.h"

#include "core/wide_windows.h"

namespace velmaro::winhttp {

namespace {

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (!x)
        return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        x->complete(status, 0);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        x->complete(status, 0, infoLength);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        x->complete(status, info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 1);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
        // Taken out under the lock but released after it: dropping the last reference while the
        // lock is held would destroy a locked mutex.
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

} // namespace

Internet openSession(const wchar_t* agent, bool useProxy) {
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

void Exchange::complete(DWORD ev, DWORD err, DWORD n) {
    {
        std::lock_guard lock(mu);
        event = ev;
        error = err;
        bytes = n;
    }
    // Signalled once the fields are stored, so a woken await reads a finished result. The event
    // resets itself, so one wait uses up one completion.
    SetEvent(completed.get());
}

std::shared_ptr<Exchange> makeExchange() {
    auto x = std::make_shared<Exchange>();
    x->self = x;
    return x;
}

Request::~Request() {
    if (!handle_)
        return;
    // `x_` still holds the exchange at this point, so this only breaks the cycle; the memory goes
    // when `x_` does.
    if (!callbacks_)
        x_->self.reset(); // no notification will come
    WinHttpCloseHandle(handle_);
}

Request openRequest(HINTERNET connection, const wchar_t* verb, const std::wstring& target,
                    bool secure, std::shared_ptr<Exchange> x) {
    return Request(WinHttpOpenRequest(connection, verb, target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0),
                   std::move(x));
}

bool prepare(Request& req, DWORD disabledFeatures, std::chrono::milliseconds limit) {
    HINTERNET h = req.get();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(req.exchange());
    // The context goes in before the callback, because onStatus ignores a notification whose
    // context is null.
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)))
        return false;
    if (WinHttpSetStatusCallback(
            h, &onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return false;
    // Set as soon as the callback is installed: even if a later step fails, the closing
    // notification now releases the exchange, and the destructor must leave `self` alone.
    req.callbacksOn();
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabledFeatures,
                          sizeof(disabledFeatures)))
        return false;
    const int ms = static_cast<int>(limit.count());
    // These limit name resolution, connecting, sending and receiving one by one; the bound on the
    // whole exchange is the deadline given to await.
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    return true;
}

Status await(Exchange& x, std::chrono::steady_clock::time_point deadline, DWORD expected) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline that has passed fails without waiting; one 1100 ms ahead waits at most 1100 ms. A
    // time-out does not cancel the call, so its buffers must stay alive until the request handle
    // has closed.
    if (left.count() <= 0 ||
        WaitForSingleObject(x.completed.get(), static_cast<DWORD>(left.count())) != WAIT_OBJECT_0)
        return fail(win32Error(ERROR_WINHTTP_TIMEOUT));
    std::lock_guard lock(x.mu);
    // Another event counts as failure even without an error code: a read completion where headers
    // were expected gives ERROR_WINHTTP_INTERNAL_ERROR.
    if (x.event != expected)
        return fail(win32Error(x.error ? x.error : ERROR_WINHTTP_INTERNAL_ERROR));
    return {};
}

} // namespace velmaro::winhttp
