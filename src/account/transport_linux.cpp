// libcurl transport. The kept-alive connections of a reusing transport live in its pooled
// easy handles, each used by one thread at a time: libcurl does not support sharing
// connections between threads that run at once. The share handle holds only what it supports
// across threads, the DNS and TLS session caches. A non-reusing transport opens and closes
// a connection per request. libcurl itself is loaded by the first request.
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "account/api_error.h"
#include "account/endpoint_url.h"
#include "account/http_transport.h"
#include "sys/curl_library_linux.h"

namespace velmaro {

namespace {

class CacheShare {
public:
    explicit CacheShare(const CurlLibrary& curl) : handle_(curl.shareInit()) {
        if (!handle_)
            return;
        curl.shareSetopt(handle_.get(), CURLSHOPT_LOCKFUNC, &CacheShare::lock);
        curl.shareSetopt(handle_.get(), CURLSHOPT_UNLOCKFUNC, &CacheShare::unlock);
        curl.shareSetopt(handle_.get(), CURLSHOPT_USERDATA, this);
        curl.shareSetopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl.shareSetopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CacheShare(const CacheShare&) = delete;
    CacheShare& operator=(const CacheShare&) = delete;

    [[nodiscard]] CURLSH* get() const { return handle_.get(); }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CacheShare*>(self)->locks_.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CacheShare*>(self)->locks_.at(data).unlock();
    }

    CurlShare handle_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// What arrives of the reply.
struct Reception {
    CURL* easy = nullptr;
    bool headersDone = false; // a final (non-1xx) status line and its headers have arrived
    RawReply reply;
};

size_t onHeader(char* data, size_t, size_t n, void* user) {
    auto* r = static_cast<Reception*>(user);
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        loadedCurl().easyGetinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200)
            r->headersDone = true;
    }
    return n;
}

size_t onBody(char* data, size_t, size_t n, void* user) {
    auto* r = static_cast<Reception*>(user);
    r->headersDone = true;
    const size_t room = kMaxReplyBytes - r->reply.body.size();
    if (n > room) {
        r->reply.body.append(data, room);
        r->reply.truncated = true;
        return 0; // ends the transfer: the rest is not read
    }
    r->reply.body.append(data, n);
    return n;
}

// Idle easy handles of one transport. A handle keeps its connections, its certificate store
// cache and TLS session cache between requests: a fresh handle per request would parse the whole
// system bundle of authorities again for every new connection, which costs more CPU than all the
// rest of the background work together. Reset before reuse, so no option carries over.
class EasyPool {
public:
    CurlEasy take(const CurlLibrary& curl) {
        {
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                CurlEasy h = std::move(idle_.back());
                idle_.pop_back();
                curl.easyReset(h.get());
                return h;
            }
        }
        return CurlEasy(curl.easyInit());
    }
    void give(CurlEasy h) {
        std::lock_guard lock(mu_);
        if (h && idle_.size() < kMaxIdle)
            idle_.push_back(std::move(h));
    }

private:
    static constexpr size_t kMaxIdle = 4;
    std::mutex mu_;
    std::vector<CurlEasy> idle_;
};

// A handle taken from the pool for one request, given back when the request is done.
class EasyLease {
public:
    EasyLease(EasyPool& pool, const CurlLibrary& curl) : pool_(pool), handle_(pool.take(curl)) {}
    EasyLease(const EasyLease&) = delete;
    EasyLease& operator=(const EasyLease&) = delete;
    ~EasyLease() { pool_.give(std::move(handle_)); }
    [[nodiscard]] CURL* get() const { return handle_.get(); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    EasyPool& pool_;
    CurlEasy handle_;
};

class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(const TransportOptions& options) : options_(options) {}

    Result<RawReply> post(const HttpPost& request) const override {
        if (auto url = parseEndpointUrl(request.url); !url)
            return fail(url.error());
        const auto loaded = curlLibrary();
        if (!loaded)
            return fail(kUnreachableText);
        const CurlLibrary& curl = **loaded;
        EasyLease easy(pool_, curl);
        if (!easy)
            return fail(kUnreachableText);
        CurlSlist headers;
        for (const auto& [name, value] : request.headers)
            if (!append(curl, headers, name + ": " + value))
                return fail(kUnreachableText);
        // Sent as soon as the body is ready: no "Expect: 100-continue" round trip.
        if (!append(curl, headers, "Expect:"))
            return fail(kUnreachableText);

        Reception rec;
        rec.easy = easy.get();
        configure(curl, easy.get(), request, headers.get(), rec);
        const CURLcode rc = curl.easyPerform(easy.get());
        long status = 0;
        curl.easyGetinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        rec.reply.status = static_cast<int>(status);
        if (rc == CURLE_OK || rec.reply.truncated || rec.headersDone)
            return std::move(rec.reply); // a failure while reading the body keeps what arrived
        if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
            return fail(malformedEndpointError(request.url));
        return fail(kUnreachableText);
    }

private:
    static bool append(const CurlLibrary& curl, CurlSlist& list, const std::string& line) {
        curl_slist* next = curl.slistAppend(list.get(), line.c_str());
        if (!next)
            return false;
        (void)list.release();
        list.reset(next);
        return true;
    }

    // Made with the first request, once the library is there.
    CURLSH* share(const CurlLibrary& curl) const {
        if (!options_.reuseConnections)
            return nullptr;
        std::call_once(shareMade_, [&] { share_ = std::make_unique<CacheShare>(curl); });
        return share_->get();
    }

    void configure(const CurlLibrary& curl, CURL* h, const HttpPost& request, curl_slist* headers,
                   Reception& rec) const {
        const auto set = curl.easySetopt;
        set(h, CURLOPT_URL, request.url.c_str());
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDS, request.body.data());
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(h, CURLOPT_HTTPHEADER, headers);
        set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
        set(h, CURLOPT_NOSIGNAL, 1L);
        set(h, CURLOPT_PROTOCOLS_STR, "http,https");
        set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // A redirect would carry the device token to whatever address it names.
        set(h, CURLOPT_FOLLOWLOCATION, 0L);
        set(h, CURLOPT_SSL_VERIFYPEER, 1L);
        set(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // The authorities come from the system bundle alone (the certificate folder holds the
        // same ones): libcurl keeps a parsed bundle for the handle's next connections only
        // when no folder is configured beside it.
        set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(h, CURLOPT_HEADERFUNCTION, &onHeader);
        set(h, CURLOPT_HEADERDATA, &rec);
        set(h, CURLOPT_WRITEFUNCTION, &onBody);
        set(h, CURLOPT_WRITEDATA, &rec);
        if (CURLSH* shared = share(curl)) {
            set(h, CURLOPT_SHARE, shared);
        } else {
            set(h, CURLOPT_FRESH_CONNECT, 1L);
            set(h, CURLOPT_FORBID_REUSE, 1L);
        }
        if (!options_.useProxy)
            set(h, CURLOPT_PROXY, ""); // also ignores the proxy variables
    }

    TransportOptions options_;
    // Declared before the pool: the pooled handles that use it are cleaned up first.
    mutable std::once_flag shareMade_;
    mutable std::unique_ptr<CacheShare> share_;
    mutable EasyPool pool_;
};

} // namespace

std::shared_ptr<const HttpTransport> makeHttpTransport(const TransportOptions& options) {
    return std::make_shared<CurlTransport>(options);
}

const char* editionName() {
    return "Linux";
}

} // namespace velmaro
