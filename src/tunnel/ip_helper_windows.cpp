#include "tunnel/ip_helper_windows.h"

#include <cstring>

#include "core/ip_prefix.h"
#include "core/wide_windows.h"

namespace velmaro {

namespace {
template <class Fn> void resolve(HMODULE dll, const char* name, Fn& out, IpHelperApi& api) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    if (!out)
        api.missing.emplace_back(name);
}

Error netError(DWORD code, const std::string& what) {
    return win32Error(code).wrap(what);
}

void toSockaddr(const IpAddress& a, SOCKADDR_INET& out) {
    std::memset(&out, 0, sizeof out);
    if (a.v6) {
        out.si_family = AF_INET6;
        std::memcpy(&out.Ipv6.sin6_addr, a.bytes.data(), 16);
    } else {
        out.si_family = AF_INET;
        std::memcpy(&out.Ipv4.sin_addr, a.bytes.data(), 4);
    }
}

// The network part of a prefix: host bits cleared, as routes want it.
IpAddress networkOf(const IpPrefix& p) {
    IpAddress a = p.addr;
    const int bits = a.v6 ? 128 : 32;
    for (int i = p.length; i < bits; ++i)
        a.bytes[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
    return a;
}
} // namespace

Result<IpHelperApi> loadIpHelper() {
    IpHelperApi api;
    HMODULE dll = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll)
        return fail(lastWin32Error().wrap("iphlpapi.dll"));
    resolve(dll, "InitializeUnicastIpAddressEntry", api.InitializeUnicastIpAddressEntry, api);
    resolve(dll, "CreateUnicastIpAddressEntry", api.CreateUnicastIpAddressEntry, api);
    resolve(dll, "DeleteUnicastIpAddressEntry", api.DeleteUnicastIpAddressEntry, api);
    resolve(dll, "InitializeIpForwardEntry", api.InitializeIpForwardEntry, api);
    resolve(dll, "CreateIpForwardEntry2", api.CreateIpForwardEntry2, api);
    resolve(dll, "DeleteIpForwardEntry2", api.DeleteIpForwardEntry2, api);
    resolve(dll, "InitializeIpInterfaceEntry", api.InitializeIpInterfaceEntry, api);
    resolve(dll, "GetIpInterfaceEntry", api.GetIpInterfaceEntry, api);
    resolve(dll, "SetIpInterfaceEntry", api.SetIpInterfaceEntry, api);
    resolve(dll, "ConvertInterfaceLuidToGuid", api.ConvertInterfaceLuidToGuid, api);
    resolve(dll, "SetInterfaceDnsSettings", api.SetInterfaceDnsSettings, api);
    // The module stays loaded: the functions are used for the life of the tunnel.
    if (!api.missing.empty()) {
        std::string names;
        for (const auto& m : api.missing)
            names += (names.empty() ? "" : ", ") + m;
        Error e = win32Error(ERROR_PROC_NOT_FOUND);
        e.text = "fonctions IP Helper absentes du système : " + names;
        return fail(e);
    }
    return api;
}

Status TunnelInterface::apply(const WgConfig& c, NET_LUID luid) {
    luid_ = luid;
    auto isV6 = [](const std::string& text) { return text.find(':') != std::string::npos; };
    bool v4 = false, v6 = false;
    for (const auto& a : c.addresses)
        (isV6(a) ? v6 : v4) = true;
    for (const auto& p : c.peers)
        for (const auto& a : p.allowedIps)
            (isV6(a) ? v6 : v4) = true;
    if (v4)
        if (auto r = setInterface(AF_INET, c.mtu); !r)
            return fail(r.error());
    if (v6) {
        auto r = setInterface(AF_INET6, c.mtu);
        if (!r)
            return fail(r.error());
        // IPv6 turned off for the adapter: the tunnel carries IPv4 only.
        v6 = *r;
    }
    for (const auto& a : c.addresses)
        if (!isV6(a) || v6)
            if (auto r = addAddress(a); !r)
                return r;
    for (const auto& p : c.peers)
        for (const auto& a : p.allowedIps)
            if (!isV6(a) || v6)
                if (auto r = addRoute(a); !r)
                    return r;
    std::vector<std::string> dns;
    for (const auto& d : c.dns)
        if (!isV6(d) || v6)
            dns.push_back(d);
    return setDns(dns);
}

Result<bool> TunnelInterface::setInterface(ADDRESS_FAMILY family,
                                           const std::optional<uint16_t>& mtu) {
    MIB_IPINTERFACE_ROW row;
    api_.InitializeIpInterfaceEntry(&row);
    row.Family = family;
    row.InterfaceLuid = luid_;
    if (DWORD rc = api_.GetIpInterfaceEntry(&row); rc != NO_ERROR) {
        if (family == AF_INET6 && rc == ERROR_NOT_FOUND)
            return false;
        return fail(netError(rc, "interface"));
    }
    // The tunnel's routes win over those of the other interfaces. The driver sends its own
    // packets around the tunnel, so a route of everything through it is no loop.
    row.UseAutomaticMetric = FALSE;
    row.Metric = 0;
    if (mtu)
        row.NlMtu = *mtu;
    if (family == AF_INET)
        row.SitePrefixLength = 0; // required for IPv4 by SetIpInterfaceEntry
    if (DWORD rc = api_.SetIpInterfaceEntry(&row); rc != NO_ERROR)
        return fail(netError(rc, "interface"));
    return true;
}

Status TunnelInterface::addAddress(const std::string& text) {
    auto p = parseIpPrefix(text);
    if (!p)
        return fail(std::string("adresse invalide"));
    MIB_UNICASTIPADDRESS_ROW row;
    api_.InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid_;
    toSockaddr(p->addr, row.Address);
    row.OnLinkPrefixLength = static_cast<UINT8>(p->length);
    row.DadState = IpDadStatePreferred;
    DWORD rc = api_.CreateUnicastIpAddressEntry(&row);
    if (rc == ERROR_OBJECT_ALREADY_EXISTS)
        return {};
    if (rc != NO_ERROR)
        return fail(netError(rc, "adresse " + text));
    addresses_.push_back(row);
    return {};
}

Status TunnelInterface::addRoute(const std::string& text) {
    auto p = parseIpPrefix(text);
    if (!p)
        return fail(std::string("routes invalides"));
    MIB_IPFORWARD_ROW2 row;
    api_.InitializeIpForwardEntry(&row);
    row.InterfaceLuid = luid_;
    toSockaddr(networkOf(*p), row.DestinationPrefix.Prefix);
    row.DestinationPrefix.PrefixLength = static_cast<UINT8>(p->length);
    // On-link through the tunnel: the next hop is the unspecified address of the family.
    IpAddress none{.v6 = p->addr.v6};
    toSockaddr(none, row.NextHop);
    row.Metric = 0;
    row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
    DWORD rc = api_.CreateIpForwardEntry2(&row);
    if (rc == ERROR_OBJECT_ALREADY_EXISTS)
        return {};
    if (rc != NO_ERROR)
        return fail(netError(rc, "route " + text));
    routes_.push_back(row);
    return {};
}

Status TunnelInterface::setDns(const std::vector<std::string>& servers) {
    std::wstring v4, v6;
    for (const auto& s : servers) {
        auto a = parseIpAddress(s);
        if (!a)
            return fail(std::string("DNS invalide"));
        std::wstring& list = a->v6 ? v6 : v4;
        list += (list.empty() ? L"" : L",") + widen(s);
    }
    if (!v4.empty()) {
        if (auto r = setDnsFamily(v4, false); !r)
            return r;
        dns4_ = true;
    }
    if (!v6.empty()) {
        if (auto r = setDnsFamily(v6, true); !r)
            return r;
        dns6_ = true;
    }
    return {};
}

Status TunnelInterface::setDnsFamily(const std::wstring& servers, bool v6) {
    GUID guid;
    if (DWORD rc = api_.ConvertInterfaceLuidToGuid(&luid_, &guid); rc != NO_ERROR)
        return fail(netError(rc, "DNS"));
    std::wstring copy = servers;
    DnsInterfaceSettings s{};
    s.Version = kDnsInterfaceSettingsVersion1;
    s.Flags = kDnsSettingNameServer | (v6 ? kDnsSettingIpv6 : 0);
    s.NameServer = copy.data();
    if (DWORD rc = api_.SetInterfaceDnsSettings(guid, &s); rc != NO_ERROR)
        return fail(netError(rc, "DNS"));
    return {};
}

void TunnelInterface::teardown() {
    if (dns4_ || dns6_) {
        GUID guid;
        if (api_.ConvertInterfaceLuidToGuid(&luid_, &guid) == NO_ERROR) {
            for (bool v6 : {false, true}) {
                if (!(v6 ? dns6_ : dns4_))
                    continue;
                wchar_t empty[] = L"";
                DnsInterfaceSettings s{};
                s.Version = kDnsInterfaceSettingsVersion1;
                s.Flags = kDnsSettingNameServer | (v6 ? kDnsSettingIpv6 : 0);
                s.NameServer = empty;
                api_.SetInterfaceDnsSettings(guid, &s);
            }
        }
        dns4_ = dns6_ = false;
    }
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
        api_.DeleteIpForwardEntry2(&*it);
    routes_.clear();
    for (auto it = addresses_.rbegin(); it != addresses_.rend(); ++it)
        api_.DeleteUnicastIpAddressEntry(&*it);
    addresses_.clear();
}

} // namespace velmaro
