// The service listing behind the other-tunnel check on Windows, read from the real service
// manager (Wine's under test).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "diag/diag.h"
#include "diag/service_listing_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {
namespace {

TEST(DiagServices, TheListingHoldsTheSystemsServices) {
    const auto services = listWin32Services();
    ASSERT_TRUE(services) << services.error().text;
    EXPECT_FALSE(services->empty());
    EXPECT_TRUE(std::ranges::any_of(*services, [](const ServiceEntry& s) { return s.running; }))
        << "some service of the system runs";
}

// A stopped tunnel service of another program: listed, not running, so not counted.
TEST(DiagServices, AStoppedTunnelServiceIsListedButNotCounted) {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        GTEST_SKIP() << "cannot create services here";
    const wchar_t* name = L"WireGuardTunnel$velmarodiagtest";
    ScHandle service(::CreateServiceW(manager.get(), name, name, SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                      SERVICE_ERROR_IGNORE, L"C:\\windows\\system32\\notepad.exe",
                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service)
        GTEST_SKIP() << "cannot create services here";
    const auto services = listWin32Services();
    const auto tunnels = otherTunnels();
    ::DeleteService(service.get());

    ASSERT_TRUE(services) << services.error().text;
    const auto listed = std::ranges::find(*services, std::string("WireGuardTunnel$velmarodiagtest"),
                                          &ServiceEntry::name);
    ASSERT_NE(listed, services->end());
    EXPECT_FALSE(listed->running);
    EXPECT_EQ(std::ranges::count(tunnels, std::string("velmarodiagtest")), 0);
}

} // namespace
} // namespace velmaro
