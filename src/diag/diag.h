// The connection test and the listing of other WireGuard tunnels.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

struct DiagResult {
    std::string Name;
    bool OK = false;
    std::string Detail;
};

// The five checks, one after the other, against the product's fixed outside addresses. Never
// fails: every problem is a failed line, and there are always five lines.
std::vector<DiagResult> runDiag(const std::string& dnsServer);

// The other running WireGuard tunnels, by name; empty when there are none or when the system
// cannot be asked. Cheap enough for every state snapshot: it starts no process.
std::vector<std::string> otherTunnels();

// The round trip of one DNS query to `address`, port 53, within 3 s.
Result<std::chrono::nanoseconds> dnsProbe(const std::string& address);

} // namespace velmaro
