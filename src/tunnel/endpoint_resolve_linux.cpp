/*
 * Turns a configured endpoint into numeric address texts through getaddrinfo, IPv4 ones ahead of
 * IPv6 ones. A bracketed host is handed back before any lookup; other hosts, IPv4 literals
 * included, go through the resolver and come back with the port appended as it was written.
 */
#include "tunnel/endpoint_resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace velmaro {

Result<std::vector<std::string>> resolveEndpointAddresses(const std::string& endpoint) {
    // The last colon parts host and port, so the colons inside "[fd00::1]:51820" stay with the
    // host.
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos)
        return fail(std::string("point d'accès invalide"));
    const std::string host = endpoint.substr(0, colon), port = endpoint.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::vector<std::string>{endpoint};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address again for TCP.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0 || !res)
        return fail(std::string("résolution de ") + host + " : " + gai_strerror(rc));
    std::vector<std::string> v4, v6;
    for (addrinfo* a = res; a; a = a->ai_next) {
        char buf[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST))
            continue;
        const bool isV6 = a->ai_family == AF_INET6;
        std::string text = isV6 ? "[" + std::string(buf) + "]:" + port : buf + (":" + port);
        auto& list = isV6 ? v6 : v4;
        if (std::ranges::find(list, text) == list.end())
            list.push_back(std::move(text));
    }
    ::freeaddrinfo(res);
    v4.insert(v4.end(), v6.begin(), v6.end());
    if (v4.empty())
        return fail(std::string("résolution de ") + host + " impossible");
    return v4;
}

} // namespace velmaro
