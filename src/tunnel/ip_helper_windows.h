// The tunnel interface's addresses, routes and DNS servers through IP Helper. Its functions
// are resolved at run time: Wine exports none of them, and a direct import there binds to a
// stub that ends the process when called. Everything added is taken back by `teardown`.
#pragma once

// In this order: winsock2 before windows, the IP definitions after both.
#include <winsock2.h>

#include <windows.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tunnel/wg_config.h"

namespace velmaro {

// The documented DNS_INTERFACE_SETTINGS of SetInterfaceDnsSettings, version 1; the
// toolchain's headers lack it.
struct DnsInterfaceSettings {
    ULONG Version;
    ULONG64 Flags;
    PWSTR Domain;
    PWSTR NameServer;
    PWSTR SearchList;
    ULONG RegistrationEnabled;
    ULONG RegisterAdapterName;
    ULONG EnableLLMNR;
    ULONG QueryAdapterName;
    PWSTR ProfileNameServer;
};
inline constexpr ULONG kDnsInterfaceSettingsVersion1 = 1;
inline constexpr ULONG64 kDnsSettingIpv6 = 0x0001;
inline constexpr ULONG64 kDnsSettingNameServer = 0x0002;

// The IP Helper functions the tunnel needs; `missing` names those this system lacks.
struct IpHelperApi {
    decltype(&::InitializeUnicastIpAddressEntry) InitializeUnicastIpAddressEntry = nullptr;
    decltype(&::CreateUnicastIpAddressEntry) CreateUnicastIpAddressEntry = nullptr;
    decltype(&::DeleteUnicastIpAddressEntry) DeleteUnicastIpAddressEntry = nullptr;
    decltype(&::InitializeIpForwardEntry) InitializeIpForwardEntry = nullptr;
    decltype(&::CreateIpForwardEntry2) CreateIpForwardEntry2 = nullptr;
    decltype(&::DeleteIpForwardEntry2) DeleteIpForwardEntry2 = nullptr;
    decltype(&::InitializeIpInterfaceEntry) InitializeIpInterfaceEntry = nullptr;
    decltype(&::GetIpInterfaceEntry) GetIpInterfaceEntry = nullptr;
    decltype(&::SetIpInterfaceEntry) SetIpInterfaceEntry = nullptr;
    decltype(&::ConvertInterfaceLuidToGuid) ConvertInterfaceLuidToGuid = nullptr;
    // Windows 10 2004 and later; declared here, the toolchain's headers lack it.
    using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID iface,
                                                     const DnsInterfaceSettings* settings);
    SetInterfaceDnsSettingsFn SetInterfaceDnsSettings = nullptr;

    std::vector<std::string> missing;
};

// Resolves the table from the system's iphlpapi.dll. Fails, naming every missing function,
// unless all are there.
Result<IpHelperApi> loadIpHelper();

class TunnelInterface {
public:
    explicit TunnelInterface(const IpHelperApi& api) : api_(api) {}
    ~TunnelInterface() { teardown(); }
    TunnelInterface(const TunnelInterface&) = delete;
    TunnelInterface& operator=(const TunnelInterface&) = delete;

    // Metric (and MTU) of the interface, its addresses, a route for every allowed prefix, and
    // its DNS servers.
    Status apply(const WgConfig& c, NET_LUID luid);
    void teardown();

private:
    // False when the adapter has no such protocol (IPv6 turned off).
    Result<bool> setInterface(ADDRESS_FAMILY family, const std::optional<uint16_t>& mtu);
    Status addAddress(const std::string& prefix);
    Status addRoute(const std::string& prefix);
    Status setDns(const std::vector<std::string>& servers);
    Status setDnsFamily(const std::wstring& servers, bool v6);

    const IpHelperApi& api_;
    NET_LUID luid_{};
    std::vector<MIB_UNICASTIPADDRESS_ROW> addresses_;
    std::vector<MIB_IPFORWARD_ROW2> routes_;
    bool dns4_ = false, dns6_ = false;
};

} // namespace velmaro
