// A portable filter record (wfp_filters.h) as the engine's FWPM_FILTER0, with the memory its
// pointers point into, and the documented identifiers the toolchain's headers lack.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/wfp_engine_windows.h"
#include "tunnel/wfp_filters.h"

namespace velmaro {

// Layers (FWPM_LAYER_ALE_AUTH_CONNECT_V4 and so on).
extern const GUID kWfpLayerConnectV4, kWfpLayerConnectV6, kWfpLayerRecvAcceptV4,
    kWfpLayerRecvAcceptV6;
// Condition fields (FWPM_CONDITION_…); the ICMP type travels in the local port's field.
extern const GUID kWfpFieldLocalAddress, kWfpFieldRemoteAddress, kWfpFieldLocalPort,
    kWfpFieldRemotePort, kWfpFieldProtocol, kWfpFieldUserId, kWfpFieldFlags;
inline constexpr UINT32 kWfpFilterPersistent = 0x1;   // FWPM_FILTER_FLAG_PERSISTENT
inline constexpr UINT32 kWfpProviderPersistent = 0x1; // FWPM_PROVIDER_FLAG_PERSISTENT
inline constexpr UINT16 kWfpSublayerPersistent = 0x1; // FWPM_SUBLAYER_FLAG_PERSISTENT

class EngineFilter {
public:
    EngineFilter() = default;
    EngineFilter(const EngineFilter&) = delete;
    EngineFilter& operator=(const EngineFilter&) = delete;
    const FWPM_FILTER0& get() const { return f_; }

private:
    friend Result<std::unique_ptr<EngineFilter>> engineFilterOf(const WfpFilter&, const GUID&,
                                                                const GUID&, const GUID&);
    FWPM_FILTER0 f_{};
    GUID provider_{};
    std::wstring name_;
    std::vector<FWPM_FILTER_CONDITION0> conditions_;
    // Deques: what a condition points at stays where it is while more are added.
    std::deque<FWP_V4_ADDR_AND_MASK> v4_;
    std::deque<FWP_V6_ADDR_AND_MASK> v6_;
    std::deque<FWP_BYTE_ARRAY16> bytes16_;
    std::deque<std::vector<UINT8>> descriptors_;
    std::deque<FWP_BYTE_BLOB> blobs_;
};

// A persistent filter `key` of `provider`, in `sublayer`. Fails when a service's SID cannot be
// made.
Result<std::unique_ptr<EngineFilter>> engineFilterOf(const WfpFilter& f, const GUID& key,
                                                     const GUID& provider, const GUID& sublayer);

// "S-1-5-80-…": the SID Windows gives a service, derived from its name (SHA-1 of the name in
// upper case, UTF-16), whether or not the service exists yet.
Result<std::string> serviceSidText(const std::string& serviceName);

} // namespace velmaro
