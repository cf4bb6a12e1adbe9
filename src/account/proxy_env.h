// The proxy variables of the environment, read as libcurl reads them, for a transport that
// does not read them itself (WinHTTP).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmaro {

struct ProxyChoice {
    std::string proxy;  // WinHTTP's list form: "https=host:port" and/or "host:port" for all
    std::string bypass; // WinHTTP's bypass list ("a;*.a;..."), empty for none
};

// From https_proxy / HTTPS_PROXY for https, http_proxy for http and all_proxy / ALL_PROXY
// for both, with no_proxy / NO_PROXY as the bypass list. nullopt when no variable names a
// usable proxy (none set, or one of a kind other than an HTTP proxy).
// `get` returns a variable's value, or nullopt when it is not set.
std::optional<ProxyChoice>
proxyFromEnvironment(const std::function<std::optional<std::string>(const char*)>& get);

// The same from the process's own environment.
std::optional<ProxyChoice> proxyFromEnvironment();

} // namespace velmaro
