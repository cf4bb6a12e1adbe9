#include "sys/curl_library_linux.h"

#include <dlfcn.h>

#include <string>

namespace velmaro {

namespace {

// The run-time name of the library the headers describe (its major version).
constexpr const char* kCurlSoname = "libcurl.so.4";

template <class Fn> bool resolve(void* lib, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(lib, name));
    return out != nullptr;
}

bool resolveAll(void* lib, CurlLibrary& c) {
    return resolve(lib, "curl_easy_init", c.easyInit) &&
           resolve(lib, "curl_easy_cleanup", c.easyCleanup) &&
           resolve(lib, "curl_easy_reset", c.easyReset) &&
           resolve(lib, "curl_easy_setopt", c.easySetopt) &&
           resolve(lib, "curl_easy_getinfo", c.easyGetinfo) &&
           resolve(lib, "curl_easy_perform", c.easyPerform) &&
           resolve(lib, "curl_easy_strerror", c.easyStrerror) &&
           resolve(lib, "curl_share_init", c.shareInit) &&
           resolve(lib, "curl_share_setopt", c.shareSetopt) &&
           resolve(lib, "curl_share_cleanup", c.shareCleanup) &&
           resolve(lib, "curl_slist_append", c.slistAppend) &&
           resolve(lib, "curl_slist_free_all", c.slistFreeAll);
}

Result<const CurlLibrary*> load() {
    // Never unloaded: the TLS libraries it brings register exit handlers of their own, and
    // detached request threads may still be inside it while the process ends.
    void* lib = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        return fail(std::string("libcurl indisponible : ") + (why ? why : kCurlSoname));
    }
    static CurlLibrary table{};
    if (!resolveAll(lib, table))
        return fail("libcurl indisponible : fonction manquante");
    using GlobalInit = decltype(&::curl_global_init);
    GlobalInit globalInit = nullptr;
    if (!resolve(lib, "curl_global_init", globalInit) ||
        globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return fail("libcurl indisponible : initialisation impossible");
    return &table;
}

} // namespace

Result<const CurlLibrary*> curlLibrary() {
    static const Result<const CurlLibrary*> loaded = load();
    return loaded;
}

} // namespace velmaro
