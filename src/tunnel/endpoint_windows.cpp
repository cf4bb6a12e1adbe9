#include "tunnel/endpoint_windows.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/wide_windows.h"
#include "tunnel/endpoint_pin.h"

namespace velmaro {

namespace {
Status startWinsock() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA d;
        rc = ::WSAStartup(MAKEWORD(2, 2), &d);
    });
    if (rc != 0)
        return fail(win32Error(static_cast<DWORD>(rc)));
    return {};
}

struct AddrInfoList {
    ADDRINFOW* head = nullptr;
    ~AddrInfoList() {
        if (head)
            ::FreeAddrInfoW(head);
    }
};
} // namespace

Result<std::vector<SOCKADDR_INET>> resolveEndpointAll(const std::string& endpoint) {
    auto parts = splitEndpoint(endpoint);
    // An empty host would name this machine; a port is a number from 1 to 65535.
    if (!parts || parts->host.empty() || parts->port.size() > 5 ||
        parts->port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(parts->port) == 0 || std::stoul(parts->port) > 65535)
        return fail(std::string("point d'accès invalide"));
    const std::string& host = parts->host;
    if (auto r = startWinsock(); !r)
        return fail(r.error());

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    AddrInfoList list;
    if (int rc =
            ::GetAddrInfoW(widen(host).c_str(), widen(parts->port).c_str(), &hints, &list.head);
        rc != 0 || !list.head)
        return fail(win32Error(static_cast<DWORD>(rc)).wrap("résolution de " + host));

    std::vector<SOCKADDR_INET> v4, v6;
    for (const ADDRINFOW* a = list.head; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        SOCKADDR_INET one{};
        std::memcpy(&one, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof one));
        auto& family = a->ai_family == AF_INET ? v4 : v6;
        if (std::none_of(family.begin(), family.end(), [&](const SOCKADDR_INET& x) {
                return endpointText(x) == endpointText(one);
            }))
            family.push_back(one);
    }
    if (v4.empty() && v6.empty())
        return fail(std::string("résolution de ") + host + " impossible");
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

Result<SOCKADDR_INET> resolveEndpoint(const std::string& endpoint) {
    auto all = resolveEndpointAll(endpoint);
    if (!all)
        return fail(all.error());
    return all->front();
}

std::string endpointText(const SOCKADDR_INET& a) {
    wchar_t buf[INET6_ADDRSTRLEN] = L"";
    if (a.si_family == AF_INET) {
        ::InetNtopW(AF_INET, &a.Ipv4.sin_addr, buf, INET6_ADDRSTRLEN);
        return narrow(buf) + ":" + std::to_string(ntohs(a.Ipv4.sin_port));
    }
    if (a.si_family == AF_INET6) {
        ::InetNtopW(AF_INET6, &a.Ipv6.sin6_addr, buf, INET6_ADDRSTRLEN);
        return "[" + narrow(buf) + "]:" + std::to_string(ntohs(a.Ipv6.sin6_port));
    }
    return "-";
}

} // namespace velmaro
