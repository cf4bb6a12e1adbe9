#include "tunnel/endpoint_windows.h"

#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "core/wide_windows.h"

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

Result<SOCKADDR_INET> resolveEndpoint(const std::string& endpoint) {
    size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon + 1 == endpoint.size())
        return fail(std::string("point d'accès invalide"));
    std::string host = endpoint.substr(0, colon), port = endpoint.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // An empty host would name this machine; a port is a number from 1 to 65535.
    if (host.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) == 0 ||
        std::stoul(port) > 65535)
        return fail(std::string("point d'accès invalide"));
    if (auto r = startWinsock(); !r)
        return fail(r.error());

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    AddrInfoList list;
    if (int rc = ::GetAddrInfoW(widen(host).c_str(), widen(port).c_str(), &hints, &list.head);
        rc != 0 || !list.head)
        return fail(win32Error(static_cast<DWORD>(rc)).wrap("résolution de " + host));

    const ADDRINFOW* pick = nullptr;
    for (const ADDRINFOW* a = list.head; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            pick = a;
            break;
        }
        if (!pick && a->ai_family == AF_INET6)
            pick = a;
    }
    if (!pick)
        return fail(std::string("résolution de ") + host + " impossible");
    SOCKADDR_INET out{};
    std::memcpy(&out, pick->ai_addr, std::min<size_t>(pick->ai_addrlen, sizeof out));
    return out;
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
