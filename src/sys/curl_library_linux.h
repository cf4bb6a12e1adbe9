// libcurl, loaded on first use rather than linked: its build brings two TLS libraries,
// Kerberos, LDAP, SSH and more, about 5 MB of resident pages that the helper, the tunnel
// service and an unpaired interface never need.
#pragma once

#include <memory>

#include <curl/curl.h>

#include "core/error.h"

namespace velmaro {

// The entry points this program calls, typed from the library's own declarations.
struct CurlLibrary {
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_reset) easyReset;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_perform) easyPerform;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_share_init) shareInit;
    decltype(&::curl_share_setopt) shareSetopt;
    decltype(&::curl_share_cleanup) shareCleanup;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
};

// The process's libcurl, loaded and globally initialised by the first call of any thread;
// later calls return the same table, or the same error when it could not be loaded.
Result<const CurlLibrary*> curlLibrary();

// The loaded table, for code that runs on a handle: a handle is only made once the library has
// loaded, and it is never unloaded.
inline const CurlLibrary& loadedCurl() {
    return **curlLibrary();
}

struct CurlEasyCleanup {
    void operator()(CURL* h) const { loadedCurl().easyCleanup(h); }
};
struct CurlSlistCleanup {
    void operator()(curl_slist* l) const { loadedCurl().slistFreeAll(l); }
};
struct CurlShareCleanup {
    void operator()(CURLSH* h) const { loadedCurl().shareCleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistCleanup>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareCleanup>;

} // namespace velmaro
