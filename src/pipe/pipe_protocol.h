// The records of the helper pipe and their one-line JSON form: one compact JSON object per
// direction, members in a fixed order, optional members left out when empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/tunnel_params.h"
#include "pipe/engine.h"

namespace velmaro {

struct HelperReq {
    std::string Cmd;
    std::optional<TunnelParams> Params; // sent only with "apply"
    bool Persist = false;               // meaningful only for "up"

    bool operator==(const HelperReq&) const = default;
};

struct HelperResp {
    bool OK = false;
    std::string Err;
    std::string Version;
    std::optional<EngineStats> Stats;

    bool operator==(const HelperResp&) const = default;
};

// Compact JSON without the line feed.
std::string encodeRequest(const HelperReq& r);
std::string encodeResponse(const HelperResp& r);

// A request line (surrounding white space and the line feed allowed). Fails on anything that
// is not one JSON object of the request record: wrong member types, trailing data, garbage.
Result<HelperReq> decodeRequest(std::string_view line);
// One reply value; anything after the value is ignored.
Result<HelperResp> decodeResponse(std::string_view text);

} // namespace velmaro
