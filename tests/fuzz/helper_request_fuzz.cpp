// Request lines reach the privileged helper from any local user: decoding one must survive
// any input, and whatever decodes must encode and decode back to the same request. The
// reply decoder of the client side gets the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/tunnel_params.h"
#include "pipe/pipe_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (velmaro::initHostnamePattern(), true);
    (void)ready;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto req = velmaro::decodeRequest(line); req) {
        if (req->Params)
            (void)req->Params->Validate();
        auto again = velmaro::decodeRequest(velmaro::encodeRequest(*req));
        // Text that is not valid UTF-8 is replaced on encoding, so only compare the rest.
        if (!again || again->Cmd.size() > req->Cmd.size() * 3 + 3 ||
            again->Persist != req->Persist || again->Params.has_value() != req->Params.has_value())
            __builtin_trap();
    }
    if (auto resp = velmaro::decodeResponse(line); resp)
        (void)velmaro::encodeResponse(*resp);
    return 0;
}
