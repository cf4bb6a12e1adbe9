// Turning the bytes of an account reply into success, an `APIError`, or a filled record.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "account/api_types.h"
#include "core/error.h"

namespace velmaro {

// The reply record a caller wants filled, if any.
using ReplyRecord = std::variant<std::monostate, pairResp*, configResp*, ipResp*, APIStatus*>;

// Only this much of a reply body is read; a longer body counts as cut.
inline constexpr size_t kMaxReplyBytes = 1 << 20;

struct RawReply {
    int status = 0;         // HTTP status, recorded in an APIError only
    std::string body;       // at most kMaxReplyBytes
    bool truncated = false; // the body went on past kMaxReplyBytes
};

// The decision on one reply: an unexpected body, a refusal (APIError), or success, in
// which case `record` is filled from the same object. The HTTP status decides nothing.
Status decodeReply(const RawReply& reply, ReplyRecord record);

// Record decoders over a reply object. Absent or null members keep empty values, unknown
// members are ignored, and a member of the wrong type fails with the reader's error.
Status decodeRecord(const nlohmann::json& reply, pairResp& out);
Status decodeRecord(const nlohmann::json& reply, configResp& out);
Status decodeRecord(const nlohmann::json& reply, ipResp& out);
Status decodeRecord(const nlohmann::json& reply, APIStatus& out);

} // namespace velmaro
