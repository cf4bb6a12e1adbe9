// libcurl, with its default certificate authorities and full peer and host verification.
#include <curl/curl.h>

#include <memory>

#include "diag/https_probe.h"

namespace velmaro {

namespace {

struct EasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

void initCurlOnce() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

void configure(CURL* h, const HeadRequest& request) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L); // HEAD
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L); // the first reply is the answer
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (!request.useProxy)
        curl_easy_setopt(h, CURLOPT_PROXY, ""); // also ignores the proxy variables
}

} // namespace

Result<std::chrono::nanoseconds> headRequestTime(const HeadRequest& request) {
    initCurlOnce();
    const std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy)
        return fail("libcurl indisponible");
    configure(easy.get(), request);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(easy.get());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (rc != CURLE_OK) {
        Error e(curl_easy_strerror(rc));
        e.sysCode = static_cast<int>(rc);
        return fail(e);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

} // namespace velmaro
