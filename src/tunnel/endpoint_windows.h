// The peer endpoint, resolved to one address before it is given to the driver.
#pragma once

// In this order: winsock2 before windows, the IP definitions after both.
#include <winsock2.h>

#include <windows.h>

#include <ws2ipdef.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

// "host:port" or "[v6]:port"; a name is looked up with GetAddrInfoW, IPv4 first.
Result<SOCKADDR_INET> resolveEndpoint(const std::string& endpoint);
// Every address of the endpoint, IPv4 ones first, each once.
Result<std::vector<SOCKADDR_INET>> resolveEndpointAll(const std::string& endpoint);

// "a.b.c.d:port" or "[v6]:port", for the log.
std::string endpointText(const SOCKADDR_INET& a);

} // namespace velmaro
