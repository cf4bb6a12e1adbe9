/*
 * Gives the text form of the socket addresses that resolveEndpointAll finds, in its order.
 */
#include "tunnel/endpoint_resolve.h"

#include "core/ip_prefix.h"
#include "tunnel/endpoint_pin.h"
#include "tunnel/endpoint_windows.h"

namespace velmaro {

Result<std::vector<std::string>> resolveEndpointAddresses(const std::string& endpoint) {
    // Runs even for a literal address, so that a bad port fails here before the text is handed
    // back.
    auto all = resolveEndpointAll(endpoint);
    if (!all)
        return fail(all.error());
    // An address needs no lookup and keeps its spelling.
    if (auto parts = splitEndpoint(endpoint); parts && parseIpAddress(parts->host))
        return std::vector<std::string>{endpoint};
    std::vector<std::string> out;
    for (const auto& a : *all)
        out.push_back(endpointText(a));
    return out;
}

} // namespace velmaro
