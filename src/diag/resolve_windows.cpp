// GetAddrInfoExW in its asynchronous form, with the system's own time limit and a cancel
// handle, and a wait of our own on top: Wine 8 accepts the call but ignores the limit and the
// cancel handle (GetAddrInfoExCancel fails there), so the wait is what bounds the check, and a
// lookup it gives up on is abandoned: its completion routine frees it whenever it finishes.
#include "diag/resolve.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/wide_windows.h"

// Documented in ws2tcpip.h of the Windows SDK (Windows 8 and later); MinGW's header lacks it
// and declares the completion routine type as a reserved pointer.
extern "C" int WSAAPI GetAddrInfoExCancel(LPHANDLE lpHandle);

namespace velmaro {

namespace {

using CompletionRoutine = void(CALLBACK*)(DWORD error, DWORD bytes, LPWSAOVERLAPPED overlapped);

// What the caller waits for.
struct Outcome {
    std::mutex mu;
    std::condition_variable finished;
    bool done = false;
    DWORD error = 0;
    PADDRINFOEXW result = nullptr;

    ~Outcome() {
        if (result)
            ::FreeAddrInfoExW(result);
    }
};

// The system's side of one lookup: the OVERLAPPED comes first so that the completion routine
// finds the whole from the address it is given.
struct PendingLookup {
    WSAOVERLAPPED overlapped{};
    PADDRINFOEXW result = nullptr;
    HANDLE cancel = nullptr;
    std::wstring host;
    ADDRINFOEXW hints{}; // kept beside the request until it completes
    std::shared_ptr<Outcome> outcome;
};
static_assert(std::is_standard_layout_v<PendingLookup>);

void CALLBACK onLookupFinished(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
    const std::unique_ptr<PendingLookup> pending(reinterpret_cast<PendingLookup*>(overlapped));
    Outcome& outcome = *pending->outcome;
    {
        std::lock_guard lock(outcome.mu);
        outcome.done = true;
        outcome.error = error;
        outcome.result = std::exchange(pending->result, nullptr);
    }
    outcome.finished.notify_all();
}

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUser() {
        if (started)
            ::WSACleanup();
    }
    bool started = false;
};

std::string addressText(const sockaddr* address, size_t length) {
    wchar_t text[64] = {};
    DWORD size = static_cast<DWORD>(std::size(text));
    if (::WSAAddressToStringW(const_cast<sockaddr*>(address), static_cast<DWORD>(length), nullptr,
                              text, &size) != 0)
        return {};
    return narrow(text);
}

std::vector<std::string> addressesOf(const ADDRINFOEXW* list) {
    std::vector<std::string> addresses;
    // MinGW's header declares ai_next as a pointer to a misspelt struct name, hence the cast.
    for (const ADDRINFOEXW* ai = list; ai; ai = reinterpret_cast<const ADDRINFOEXW*>(ai->ai_next)) {
        if (!ai->ai_addr || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6))
            continue;
        std::string text = addressText(ai->ai_addr, ai->ai_addrlen);
        if (!text.empty() && std::ranges::find(addresses, text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    return addresses;
}

} // namespace

Result<std::vector<std::string>> resolveHost(const std::string& host,
                                             std::chrono::milliseconds limit) {
    static const WinsockUser winsock;
    if (!winsock.started)
        return fail("Winsock indisponible");

    auto outcome = std::make_shared<Outcome>();
    auto pending = std::make_unique<PendingLookup>();
    pending->host = widen(host);
    pending->outcome = outcome;
    pending->hints.ai_family = AF_UNSPEC;
    pending->hints.ai_socktype = SOCK_STREAM; // each address once, not once per socket type
    timeval systemLimit{.tv_sec = static_cast<long>(limit.count() / 1000),
                        .tv_usec = static_cast<long>(limit.count() % 1000 * 1000)};
    const CompletionRoutine routine = &onLookupFinished;
    const int rc = ::GetAddrInfoExW(
        pending->host.c_str(), nullptr, NS_DNS, nullptr, &pending->hints, &pending->result,
        &systemLimit, &pending->overlapped,
        reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(routine), &pending->cancel);
    if (rc != WSA_IO_PENDING) {
        // Finished at once: the routine is not called and the result, if any, is ours.
        outcome->result = std::exchange(pending->result, nullptr);
        if (rc != NO_ERROR)
            return fail(win32Error(static_cast<DWORD>(rc)));
    } else {
        PendingLookup* const inFlight = pending.release(); // the completion routine owns it now
        std::unique_lock lock(outcome->mu);
        if (!outcome->finished.wait_for(lock, limit, [&] { return outcome->done; })) {
            // Not done, so the routine has not run and `inFlight` is still alive. The cancel
            // may complete the lookup on this thread, so the lock is released first. On
            // Windows the cancelled lookup then frees itself soon; where cancelling is not
            // supported it does so whenever the resolver answers.
            HANDLE cancel = inFlight->cancel;
            lock.unlock();
            if (cancel)
                ::GetAddrInfoExCancel(&cancel);
            return fail("délai de résolution dépassé : " + host);
        }
        if (outcome->error != NO_ERROR)
            return fail(win32Error(outcome->error));
    }
    auto addresses = addressesOf(outcome->result);
    if (addresses.empty())
        return fail("aucune adresse : " + host);
    return addresses;
}

} // namespace velmaro
