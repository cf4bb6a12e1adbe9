// libcurl, with its default certificate authorities and full peer and host verification.
#include "diag/https_probe.h"
#include "sys/curl_library_linux.h"

namespace velmaro {

namespace {

void configure(const CurlLibrary& curl, CURL* h, const HeadRequest& request) {
    const auto set = curl.easySetopt;
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_NOBODY, 1L); // HEAD
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L); // the first reply is the answer
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set(h, CURLOPT_FRESH_CONNECT, 1L);
    set(h, CURLOPT_FORBID_REUSE, 1L);
    if (!request.useProxy)
        set(h, CURLOPT_PROXY, ""); // also ignores the proxy variables
}

} // namespace

Result<std::chrono::nanoseconds> headRequestTime(const HeadRequest& request) {
    const auto loaded = curlLibrary();
    if (!loaded)
        return fail(loaded.error());
    const CurlLibrary& curl = **loaded;
    const CurlEasy easy(curl.easyInit());
    if (!easy)
        return fail("libcurl indisponible");
    configure(curl, easy.get(), request);
    const auto start = std::chrono::steady_clock::now();
    const CURLcode rc = curl.easyPerform(easy.get());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (rc != CURLE_OK) {
        Error e(curl.easyStrerror(rc));
        e.sysCode = static_cast<int>(rc);
        return fail(e);
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

} // namespace velmaro
