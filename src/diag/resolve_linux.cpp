// getaddrinfo_a runs the lookup on glibc's own resolver threads and tells us through a
// notification thread, so a resolver that never answers costs one waiting lookup, not us.
#include "diag/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmaro {

namespace {

// One lookup, shared by the caller and the completion notification: whichever is last frees
// it, so the caller may give up and return while glibc still holds the request.
struct Lookup {
    std::string host;
    addrinfo hints{};
    gaicb request{};
    std::mutex mu;
    std::condition_variable finished;
    bool done = false;

    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    explicit Lookup(std::string h) : host(std::move(h)) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM; // each address once, not once per socket type
        request.ar_name = host.c_str();
        request.ar_request = &hints;
    }
    ~Lookup() {
        if (request.ar_result)
            ::freeaddrinfo(request.ar_result);
    }
};

using LookupRef = std::shared_ptr<Lookup>;

// Runs on a thread of glibc's once the request is finished; the reference it gets was handed
// over when the request was queued.
void onLookupFinished(sigval value) {
    const std::unique_ptr<LookupRef> ref(static_cast<LookupRef*>(value.sival_ptr));
    {
        std::lock_guard lock((*ref)->mu);
        (*ref)->done = true;
    }
    (*ref)->finished.notify_all();
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!raw || !::inet_ntop(address->sa_family, raw, text, sizeof(text)))
        return {};
    return text;
}

std::vector<std::string> addressesOf(const addrinfo* list) {
    std::vector<std::string> addresses;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        std::string text = ai->ai_addr ? addressText(ai->ai_addr) : std::string();
        if (!text.empty() && std::ranges::find(addresses, text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    return addresses;
}

} // namespace

Result<std::vector<std::string>> resolveHost(const std::string& host,
                                             std::chrono::milliseconds limit) {
    auto lookup = std::make_shared<Lookup>(host);
    auto handedOver = std::make_unique<LookupRef>(lookup);
    sigevent notification{};
    notification.sigev_notify = SIGEV_THREAD;
    notification.sigev_notify_function = &onLookupFinished;
    notification.sigev_value.sival_ptr = handedOver.get();
    gaicb* requests[] = {&lookup->request};
    if (const int rc = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, &notification); rc != 0)
        return fail(::gai_strerror(rc));
    LookupRef* const notificationRef = handedOver.release(); // the notification owns it now

    std::unique_lock lock(lookup->mu);
    if (!lookup->finished.wait_for(lock, limit, [&] { return lookup->done; })) {
        // A lookup still queued is dropped without a notification: its reference comes back.
        // One already running cannot be stopped; it ends on its own and frees itself then.
        if (::gai_cancel(&lookup->request) == EAI_CANCELED)
            std::unique_ptr<LookupRef>{notificationRef}.reset();
        return fail("délai de résolution dépassé : " + host);
    }
    if (const int rc = ::gai_error(&lookup->request); rc != 0)
        return fail(::gai_strerror(rc));
    auto addresses = addressesOf(lookup->request.ar_result);
    if (addresses.empty())
        return fail("aucune adresse : " + host);
    return addresses;
}

} // namespace velmaro
