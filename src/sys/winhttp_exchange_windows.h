// WinHTTP in asynchronous mode, so that one deadline covers the whole exchange (name
// resolution, connection, TLS, request and reply): each step waits for its completion
// notification only until the deadline, then the request handle is closed.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro::winhttp {

struct InternetClose {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

struct HandleClose {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using EventHandle = std::unique_ptr<void, HandleClose>;

// An asynchronous session: without a proxy, or with the automatic proxy choice. Null on failure.
Internet openSession(const wchar_t* agent, bool useProxy);

// One exchange's completion state. WinHTTP may call back on its own threads until it
// announces that the request handle is closing, so the state keeps itself alive until then.
struct Exchange {
    std::shared_ptr<Exchange> self;
    EventHandle completed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::mutex mu;
    DWORD event = 0;          // the last completion notification
    DWORD error = 0;          // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
    DWORD bytes = 0;          // with WINHTTP_CALLBACK_STATUS_READ_COMPLETE
    std::string body;         // the request body, which must outlive the send
    std::vector<char> buffer; // what a read fills, which must outlive the read

    void complete(DWORD ev, DWORD err, DWORD n = 0);
};

// An exchange that holds itself (`self`) until its request handle's closing notification.
std::shared_ptr<Exchange> makeExchange();

// Owns the request handle; closing it cancels whatever is pending. The exchange lives on until
// WinHTTP's closing notification, which may come later (Wine sends it only once a pending
// receive ends), so nothing waits for it here.
class Request {
public:
    Request(HINTERNET h, std::shared_ptr<Exchange> x) : handle_(h), x_(std::move(x)) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();
    [[nodiscard]] HINTERNET get() const { return handle_; }
    [[nodiscard]] Exchange* exchange() const { return x_.get(); }
    void callbacksOn() { callbacks_ = true; }

private:
    HINTERNET handle_;
    std::shared_ptr<Exchange> x_;
    bool callbacks_ = false;
};

// Opens `verb target` on the connection for the exchange; get() is null on failure.
Request openRequest(HINTERNET connection, const wchar_t* verb, const std::wstring& target,
                    bool secure, std::shared_ptr<Exchange> x);

// Routes the request's notifications to its exchange, disables `disabledFeatures`
// (WINHTTP_DISABLE_*) and gives every step `limit`. False on failure.
bool prepare(Request& req, DWORD disabledFeatures, std::chrono::milliseconds limit);

// Waits for `expected` until the deadline; the WinHTTP error (or a time-out) otherwise.
Status await(Exchange& x, std::chrono::steady_clock::time_point deadline, DWORD expected);

} // namespace velmaro::winhttp
