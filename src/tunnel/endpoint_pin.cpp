#include "tunnel/endpoint_pin.h"

#include "core/text.h"

namespace velmaro {

std::optional<EndpointParts> splitEndpoint(const std::string& endpoint) {
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == endpoint.size())
        return std::nullopt;
    EndpointParts p{endpoint.substr(0, colon), endpoint.substr(colon + 1)};
    if (p.host.size() > 2 && p.host.front() == '[' && p.host.back() == ']')
        p.host = p.host.substr(1, p.host.size() - 2);
    return p;
}

std::optional<std::string> pinnedEndpoint(const WgConfig& c,
                                          const std::optional<LeakBlockPlan>& plan) {
    if (!plan || plan->endpoints.empty() || c.peers.empty() || !isFullTunnel(c))
        return std::nullopt;
    auto configured = splitEndpoint(c.peers.front().endpoint);
    auto pinned = splitEndpoint(plan->endpoints.front());
    std::string planHost = plan->endpointHost;
    if (planHost.size() > 2 && planHost.front() == '[' && planHost.back() == ']')
        planHost = planHost.substr(1, planHost.size() - 2);
    if (!configured || !pinned || configured->port != pinned->port ||
        !asciiEqualsIgnoringCase(configured->host, planHost))
        return std::nullopt;
    return plan->endpoints.front();
}

} // namespace velmaro
