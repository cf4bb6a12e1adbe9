// The connection test and the listing of other WireGuard tunnels.
#pragma once

#include <string>
#include <vector>

namespace velmaro {

struct DiagResult {
    std::string Name;
    bool OK = false;
    std::string Detail;
};

std::vector<DiagResult> runDiag(const std::string& dnsServer);
std::vector<std::string> otherTunnels();

} // namespace velmaro
