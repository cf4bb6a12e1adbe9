// What the connection test reaches, and within which limits. The product always uses
// builtInDiagTargets(); nothing in the environment or on the command line changes them. Tests
// pass loopback targets to runDiagWith.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/diag.h"

namespace velmaro {

struct DiagLimits {
    std::chrono::milliseconds dns{3000};
    std::chrono::milliseconds tcp{5000};
    std::chrono::milliseconds resolve{5000};
    std::chrono::milliseconds https{8000};
};

struct DiagTargets {
    std::function<std::vector<std::string>()> listOtherTunnels;
    uint16_t dnsPort = 53;
    std::string dnsTestName; // the name the DNS query asks for
    std::string tcpAddress;  // an IP address: no resolution before the Internet check
    uint16_t tcpPort = 443;
    std::string accountHost; // resolved by the fourth check and named in its line
    std::string httpsUrl;    // the fifth check's HEAD request
    bool httpsUseProxy = true;
    DiagLimits limits;
};

DiagTargets builtInDiagTargets();

std::vector<DiagResult> runDiagWith(const DiagTargets& targets, const std::string& dnsServer);

} // namespace velmaro
