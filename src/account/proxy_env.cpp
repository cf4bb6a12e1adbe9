#include "account/proxy_env.h"

#include <cstdlib>

#include "core/text.h"

namespace velmaro {

namespace {

using Getter = std::function<std::optional<std::string>(const char*)>;

std::optional<std::string> firstSet(const Getter& get, const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        if (!name)
            continue;
        if (auto v = get(name); v && !trimSpace(*v).empty())
            return trimSpace(*v);
    }
    return std::nullopt;
}

// "host:port" from "host:port", "http://host:port" or "http://host:port/"; nullopt for a
// proxy WinHTTP cannot speak to (SOCKS, HTTPS proxies) or one with user information.
std::optional<std::string> hostPort(std::string v) {
    if (const size_t scheme = v.find("://"); scheme != std::string::npos) {
        if (asciiLower(std::string_view(v).substr(0, scheme)) != "http")
            return std::nullopt;
        v.erase(0, scheme + 3);
    }
    while (!v.empty() && v.back() == '/')
        v.pop_back();
    if (v.empty() || v.find_first_of("@/;= \t") != std::string::npos)
        return std::nullopt;
    return v;
}

// curl's "example.com" and ".example.com" both cover the name and every name below it.
std::string bypassList(const std::string& noProxy) {
    std::string out;
    auto add = [&](const std::string& entry) {
        if (!out.empty())
            out += ';';
        out += entry;
    };
    size_t start = 0;
    while (start <= noProxy.size()) {
        size_t end = noProxy.find(',', start);
        if (end == std::string::npos)
            end = noProxy.size();
        std::string entry = trimSpace(noProxy.substr(start, end - start));
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry == "*")
            add("*");
        else if (!entry.empty()) {
            add(entry);
            add("*." + entry);
        }
        start = end + 1;
    }
    return out;
}

} // namespace

std::optional<ProxyChoice> proxyFromEnvironment(const Getter& get) {
    std::string list;
    auto add = [&](const char* scheme, const std::optional<std::string>& value) {
        if (!value)
            return;
        auto target = hostPort(*value);
        if (!target)
            return;
        if (!list.empty())
            list += ';';
        list += scheme ? std::string(scheme) + "=" + *target : *target;
    };
    add("https", firstSet(get, "https_proxy", "HTTPS_PROXY"));
    add("http", firstSet(get, "http_proxy", nullptr)); // never HTTP_PROXY, as libcurl
    add(nullptr, firstSet(get, "all_proxy", "ALL_PROXY"));
    if (list.empty())
        return std::nullopt;
    return ProxyChoice{list, bypassList(firstSet(get, "no_proxy", "NO_PROXY").value_or(""))};
}

std::optional<ProxyChoice> proxyFromEnvironment() {
    return proxyFromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
}

} // namespace velmaro
