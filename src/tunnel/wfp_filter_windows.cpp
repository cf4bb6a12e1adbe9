/*
 * Translates a WfpFilter into the FWPM_FILTER0 structure that the filtering engine takes.
 * engineFilterOf maps the layer and the condition fields to their GUIDs and gives each value the
 * type its field calls for. A service name takes a longer path: serviceSidText hashes it into a
 * SID, and serviceDescriptor puts that SID into a security descriptor. The engine structure is
 * full of pointers, so the returned EngineFilter owns what they point to and must live until the
 * engine has taken the filter.
 */
#include "tunnel/wfp_filter_windows.h"

#include <bcrypt.h>
#include <sddl.h>

#include <cstring>

#include "core/wide_windows.h"

namespace velmaro {

// The documented identifiers of the engine's layers and condition fields.
const GUID kWfpLayerConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
const GUID kWfpLayerConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
const GUID kWfpLayerRecvAcceptV4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
const GUID kWfpLayerRecvAcceptV6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
const GUID kWfpFieldLocalAddress = {
    0xd9ee00de, 0xc1ef, 0x4617, {0xbf, 0xe3, 0xff, 0xd8, 0xf5, 0xa0, 0x89, 0x57}};
const GUID kWfpFieldRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
const GUID kWfpFieldLocalPort = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
const GUID kWfpFieldRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
const GUID kWfpFieldProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
const GUID kWfpFieldUserId = {
    0xaf043a0a, 0xb34d, 0x4f86, {0x97, 0x9c, 0xc9, 0x03, 0x71, 0xaf, 0x6e, 0x66}};
const GUID kWfpFieldFlags = {
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};

// Ties the project's own constant to the SDK's value at build time.
static_assert(kWfpFlagLoopback == FWP_CONDITION_FLAG_IS_LOOPBACK);

namespace {
// The right an access-control entry must grant for a user condition to match.
constexpr char kMatchFilterRight[] = "CC"; // FWP_ACTRL_MATCH_FILTER, 0x1

// Without a default, a compiler can warn about a layer that has no case; such a value would end up
// at the V6 accept layer.
const GUID& layerKey(WfpLayer l) {
    switch (l) {
    case WfpLayer::connectV4:
        return kWfpLayerConnectV4;
    case WfpLayer::connectV6:
        return kWfpLayerConnectV6;
    case WfpLayer::recvAcceptV4:
        return kWfpLayerRecvAcceptV4;
    case WfpLayer::recvAcceptV6:
        break;
    }
    return kWfpLayerRecvAcceptV6;
}

const GUID& fieldKey(WfpField f) {
    switch (f) {
    case WfpField::localAddress:
        return kWfpFieldLocalAddress;
    case WfpField::remoteAddress:
        return kWfpFieldRemoteAddress;
    case WfpField::localPort:
    // ICMP type has no identifier of its own: at these layers the engine carries it in the local
    // port field, so it is also a 16-bit value.
    case WfpField::icmpType:
        return kWfpFieldLocalPort;
    case WfpField::remotePort:
        return kWfpFieldRemotePort;
    case WfpField::protocol:
        return kWfpFieldProtocol;
    case WfpField::service:
        return kWfpFieldUserId;
    case WfpField::flags:
        break;
    }
    return kWfpFieldFlags;
}

UINT32 hostOrderV4(const IpAddress& a) {
    return (UINT32{a.bytes[0]} << 24) | (UINT32{a.bytes[1]} << 16) | (UINT32{a.bytes[2]} << 8) |
           UINT32{a.bytes[3]};
}

struct AlgorithmCloser {
    void operator()(void* h) const { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashDestroyer {
    void operator()(void* h) const { ::BCryptDestroyHash(h); }
};

Result<std::vector<UINT8>> sha1(const std::vector<UINT8>& data) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
        return fail(std::string("SHA-1 indisponible"));
    std::unique_ptr<void, AlgorithmCloser> algOwner(alg);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)))
        return fail(std::string("SHA-1 indisponible"));
    // Declared after algOwner, so it is destroyed first: the hash goes before the provider it was
    // created from.
    std::unique_ptr<void, HashDestroyer> hashOwner(hash);
    // A SHA-1 digest has 20 bytes, and BCryptFinishHash wants a buffer of exactly that size.
    std::vector<UINT8> out(20);
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(data.data()),
                                         static_cast<ULONG>(data.size()), 0)) ||
        !BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0)))
        return fail(std::string("SHA-1 indisponible"));
    return out;
}

// A self-relative security descriptor whose access list lets the service's SID match.
Result<std::vector<UINT8>> serviceDescriptor(const std::string& serviceName) {
    auto sid = serviceSidText(serviceName);
    if (!sid)
        return fail(sid.error());
    // Owner and group are SYSTEM; an access check needs both to be present. The single entry
    // allows the match right to the service's SID and nobody else.
    const std::wstring sddl =
        widen("O:SYG:SYD:(A;;" + std::string(kMatchFilterRight) + ";;;" + *sid + ")");
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                &size))
        return fail(lastWin32Error().wrap("descripteur du service " + serviceName));
    // The system allocates this buffer with LocalAlloc. It is freed on return, so the bytes are
    // copied out; a self-relative descriptor holds offsets rather than pointers and survives the
    // copy.
    std::unique_ptr<void, decltype(&::LocalFree)> owned(sd, &::LocalFree);
    const auto* bytes = static_cast<const UINT8*>(sd);
    return std::vector<UINT8>(bytes, bytes + size);
}
} // namespace

Result<std::string> serviceSidText(const std::string& serviceName) {
    // Service names are ASCII here (tunnel-name check); upper case is then unambiguous.
    std::vector<UINT8> utf16;
    for (unsigned char c : serviceName) {
        if (c >= 0x80 || c == 0)
            return fail("nom de service invalide : " + serviceName);
        // Windows hashes the upper-case name as UTF-16LE, so "aB" gives the bytes 41 00 42 00. Any
        // other case or encoding would yield the SID of a service that does not exist.
        utf16.push_back(static_cast<UINT8>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        utf16.push_back(0);
    }
    auto digest = sha1(utf16);
    if (!digest)
        return fail(digest.error());
    std::string out = "S-1-5-80";
    for (size_t i = 0; i < 20; i += 4) {
        // The digest is cut into five little-endian numbers: bytes 01 02 03 04 give 0x04030201,
        // written as 67305985. The SID is therefore S-1-5-80 followed by five parts.
        const UINT32 sub = UINT32{(*digest)[i]} | (UINT32{(*digest)[i + 1]} << 8) |
                           (UINT32{(*digest)[i + 2]} << 16) | (UINT32{(*digest)[i + 3]} << 24);
        out += "-" + std::to_string(sub);
    }
    return out;
}

Result<std::unique_ptr<EngineFilter>> engineFilterOf(const WfpFilter& f, const GUID& key,
                                                     const GUID& provider, const GUID& sublayer) {
    // On the heap from the start, because f_ will point to members of this same object; moving or
    // copying it would leave those pointers on the old one.
    auto out = std::make_unique<EngineFilter>();
    EngineFilter& e = *out;
    e.name_ = widen(f.name);
    e.provider_ = provider;
    e.conditions_.reserve(f.conditions.size());
    for (const auto& c : f.conditions) {
        FWPM_FILTER_CONDITION0 fc{};
        fc.fieldKey = fieldKey(c.field);
        fc.matchType = c.match == WfpMatch::flagsAllSet ? FWP_MATCH_FLAGS_ALL_SET : FWP_MATCH_EQUAL;
        FWP_CONDITION_VALUE0& v = fc.conditionValue;
        // The width has to suit the field, or the engine refuses the filter: 8 bits for a
        // protocol, 32 for flags, 16 for ports and ICMP types. The casts drop higher bits, so
        // values must already fit.
        if (const auto* n = std::get_if<uint32_t>(&c.value)) {
            if (c.field == WfpField::protocol) {
                v.type = FWP_UINT8;
                v.uint8 = static_cast<UINT8>(*n);
            } else if (c.field == WfpField::flags) {
                v.type = FWP_UINT32;
                v.uint32 = *n;
            } else {
                v.type = FWP_UINT16;
                v.uint16 = static_cast<UINT16>(*n);
            }
        } else if (const auto* p = std::get_if<IpPrefix>(&c.value)) {
            // A single address needs no mask and goes in as a plain integer.
            if (!p->addr.v6 && p->length == 32) {
                v.type = FWP_UINT32;
                v.uint32 = hostOrderV4(p->addr);
            } else if (!p->addr.v6) {
                // Shifting a 32-bit value by 32 is undefined, so length 0 is handled apart. For
                // /24 the shift is by 8 and the mask 0xffffff00. The length must not exceed 32.
                const UINT32 mask = p->length == 0 ? 0 : ~UINT32{0} << (32 - p->length);
                e.v4_.push_back(FWP_V4_ADDR_AND_MASK{hostOrderV4(p->addr), mask});
                v.type = FWP_V4_ADDR_MASK;
                // The condition keeps this address while later conditions append more, so the
                // holder must not move its elements as it grows. The same goes for v6_, bytes16_
                // and blobs_.
                v.v4AddrMask = &e.v4_.back();
            } else if (p->length == 128) {
                FWP_BYTE_ARRAY16 a{};
                // IPv6 bytes stay in network order, unlike the IPv4 integers above.
                std::memcpy(a.byteArray16, p->addr.bytes.data(), 16);
                e.bytes16_.push_back(a);
                v.type = FWP_BYTE_ARRAY16_TYPE;
                v.byteArray16 = &e.bytes16_.back();
            } else {
                FWP_V6_ADDR_AND_MASK a{};
                std::memcpy(a.addr, p->addr.bytes.data(), 16);
                a.prefixLength = static_cast<UINT8>(p->length);
                e.v6_.push_back(a);
                v.type = FWP_V6_ADDR_MASK;
                v.v6AddrMask = &e.v6_.back();
            }
        } else {
            auto sd = serviceDescriptor(std::get<std::string>(c.value));
            if (!sd)
                return fail(sd.error());
            e.descriptors_.push_back(std::move(*sd));
            // Two levels of pointers: the condition points to the blob, and the blob to the
            // descriptor's bytes, so both are stored in the EngineFilter.
            e.blobs_.push_back(FWP_BYTE_BLOB{static_cast<UINT32>(e.descriptors_.back().size()),
                                             e.descriptors_.back().data()});
            v.type = FWP_SECURITY_DESCRIPTOR_TYPE;
            v.sd = &e.blobs_.back();
        }
        // Copied last, since v refers into the local fc and must be filled by then.
        e.conditions_.push_back(fc);
    }
    FWPM_FILTER0& w = e.f_;
    w.filterKey = key;
    w.displayData.name = e.name_.data();
    w.flags = kWfpFilterPersistent;
    // The engine looks up the provider and sublayer when the filter is added, so both must have
    // been added before.
    w.providerKey = &e.provider_;
    w.layerKey = layerKey(f.layer);
    w.subLayerKey = sublayer;
    // An 8-bit weight picks one of the ranges 0 to 15; the engine itself orders filters within a
    // range.
    w.weight.type = FWP_UINT8;
    w.weight.uint8 = f.weight;
    w.numFilterConditions = static_cast<UINT32>(e.conditions_.size());
    // A filter without conditions matches all traffic at its layer.
    w.filterCondition = e.conditions_.empty() ? nullptr : e.conditions_.data();
    w.action.type = f.action == WfpAction::permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    return out;
}

} // namespace velmaro
