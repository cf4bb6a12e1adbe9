// The tunnel interface's network settings, over a recording stand-in of the IP Helper
// functions (Wine has none, so the real ones never run here).
#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/wide_windows.h"
#include "tunnel/ip_helper_windows.h"

namespace velmaro::test {
namespace {

struct NetLog {
    std::vector<std::string> calls;
    bool ipv6Off = false;
    DWORD failRouteWith = NO_ERROR;
};
NetLog* g_net = nullptr;

std::string ip(const SOCKADDR_INET& a) {
    wchar_t buf[INET6_ADDRSTRLEN] = L"";
    if (a.si_family == AF_INET)
        ::InetNtopW(AF_INET, &a.Ipv4.sin_addr, buf, INET6_ADDRSTRLEN);
    else if (a.si_family == AF_INET6)
        ::InetNtopW(AF_INET6, &a.Ipv6.sin6_addr, buf, INET6_ADDRSTRLEN);
    return narrow(buf);
}

void WINAPI initAddr(PMIB_UNICASTIPADDRESS_ROW r) {
    std::memset(r, 0, sizeof *r);
}
NETIO_STATUS WINAPI createAddr(const MIB_UNICASTIPADDRESS_ROW* r) {
    g_net->calls.push_back("address " + ip(r->Address) + "/" +
                           std::to_string(r->OnLinkPrefixLength));
    return NO_ERROR;
}
NETIO_STATUS WINAPI deleteAddr(const MIB_UNICASTIPADDRESS_ROW* r) {
    g_net->calls.push_back("delete address " + ip(r->Address));
    return NO_ERROR;
}
void WINAPI initRoute(PMIB_IPFORWARD_ROW2 r) {
    std::memset(r, 0, sizeof *r);
}
NETIO_STATUS WINAPI createRoute(const MIB_IPFORWARD_ROW2* r) {
    if (g_net->failRouteWith != NO_ERROR)
        return g_net->failRouteWith;
    g_net->calls.push_back("route " + ip(r->DestinationPrefix.Prefix) + "/" +
                           std::to_string(r->DestinationPrefix.PrefixLength) + " via " +
                           ip(r->NextHop) + " metric " + std::to_string(r->Metric) + " luid " +
                           std::to_string(r->InterfaceLuid.Value));
    return NO_ERROR;
}
NETIO_STATUS WINAPI deleteRoute(const MIB_IPFORWARD_ROW2* r) {
    g_net->calls.push_back("delete route " + ip(r->DestinationPrefix.Prefix) + "/" +
                           std::to_string(r->DestinationPrefix.PrefixLength));
    return NO_ERROR;
}
void WINAPI initIface(PMIB_IPINTERFACE_ROW r) {
    std::memset(r, 0, sizeof *r);
    r->UseAutomaticMetric = TRUE;
}
NETIO_STATUS WINAPI getIface(PMIB_IPINTERFACE_ROW r) {
    if (r->Family == AF_INET6 && g_net->ipv6Off)
        return ERROR_NOT_FOUND;
    r->NlMtu = 1420;
    return NO_ERROR;
}
NETIO_STATUS WINAPI setIface(PMIB_IPINTERFACE_ROW r) {
    g_net->calls.push_back(std::string("interface ") + (r->Family == AF_INET6 ? "v6" : "v4") +
                           " metric " + std::to_string(r->Metric) + " automatic " +
                           std::to_string(r->UseAutomaticMetric) + " mtu " +
                           std::to_string(r->NlMtu));
    return NO_ERROR;
}
NETIO_STATUS WINAPI luidToGuid(const NET_LUID*, GUID* g) {
    *g = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    return NO_ERROR;
}
DWORD WINAPI setDns(GUID, const DnsInterfaceSettings* s) {
    g_net->calls.push_back(std::string("dns ") + ((s->Flags & kDnsSettingIpv6) ? "v6" : "v4") +
                           " [" + narrow(s->NameServer ? s->NameServer : L"") + "] version " +
                           std::to_string(s->Version));
    return NO_ERROR;
}

class TunnelInterfaceTest : public ::testing::Test {
protected:
    TunnelInterfaceTest() {
        g_net = &log;
        api.InitializeUnicastIpAddressEntry = &initAddr;
        api.CreateUnicastIpAddressEntry = &createAddr;
        api.DeleteUnicastIpAddressEntry = &deleteAddr;
        api.InitializeIpForwardEntry = &initRoute;
        api.CreateIpForwardEntry2 = &createRoute;
        api.DeleteIpForwardEntry2 = &deleteRoute;
        api.InitializeIpInterfaceEntry = &initIface;
        api.GetIpInterfaceEntry = &getIface;
        api.SetIpInterfaceEntry = &setIface;
        api.ConvertInterfaceLuidToGuid = &luidToGuid;
        api.SetInterfaceDnsSettings = &setDns;
    }
    ~TunnelInterfaceTest() override { g_net = nullptr; }

    static WgConfig config() {
        WgConfig c;
        c.name = "velmarovpn";
        c.addresses = {"10.66.0.2/32", "fd00:66::2/128"};
        c.dns = {"10.66.0.1"};
        c.mtu = 1380;
        c.peers.push_back(WgPeer{.allowedIps = {"0.0.0.0/0", "10.77.1.9/16", "::/0"}});
        return c;
    }
    NET_LUID luid() const {
        NET_LUID l{};
        l.Value = 42;
        return l;
    }

    NetLog log;
    IpHelperApi api;
};

TEST_F(TunnelInterfaceTest, AddressesRoutesAndDnsThenTheSameTakenBack) {
    {
        TunnelInterface net(api);
        ASSERT_TRUE(net.apply(config(), luid()));
        EXPECT_EQ(log.calls, (std::vector<std::string>{
                                 "interface v4 metric 0 automatic 0 mtu 1380",
                                 "interface v6 metric 0 automatic 0 mtu 1380",
                                 "address 10.66.0.2/32",
                                 "address fd00:66::2/128",
                                 "route 0.0.0.0/0 via 0.0.0.0 metric 0 luid 42",
                                 "route 10.77.0.0/16 via 0.0.0.0 metric 0 luid 42",
                                 "route ::/0 via :: metric 0 luid 42",
                                 "dns v4 [10.66.0.1] version 1",
                             }));
        log.calls.clear();
    } // the destructor takes everything back
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "dns v4 [] version 1",
                             "delete route ::/0",
                             "delete route 10.77.0.0/16",
                             "delete route 0.0.0.0/0",
                             "delete address fd00:66::2",
                             "delete address 10.66.0.2",
                         }));
}

TEST_F(TunnelInterfaceTest, WithoutIpv6OnTheAdapterOnlyIpv4IsSet) {
    log.ipv6Off = true;
    WgConfig c = config();
    c.dns = {"10.66.0.1", "fd00:66::1"};
    TunnelInterface net(api);
    ASSERT_TRUE(net.apply(c, luid()));
    for (const auto& call : log.calls)
        EXPECT_EQ(call.find("fd00"), std::string::npos) << call;
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "route ::/0 via :: metric 0 luid 42"),
              0);
    EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "dns v4 [10.66.0.1] version 1"),
              log.calls.end());
}

TEST_F(TunnelInterfaceTest, AFailureStopsAndWhatWasAddedGoesAgain) {
    log.failRouteWith = ERROR_ACCESS_DENIED;
    {
        TunnelInterface net(api);
        auto r = net.apply(config(), luid());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().sysCode, ERROR_ACCESS_DENIED);
        EXPECT_NE(r.error().text.find("route 0.0.0.0/0"), std::string::npos) << r.error().text;
        log.calls.clear();
        net.teardown();
    }
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"delete address fd00:66::2", "delete address 10.66.0.2"}));
}

} // namespace
} // namespace velmaro::test
