#include "account/reply.h"

#include "account/api_error.h"

namespace velmaro {

using nlohmann::json;

namespace {
struct RecordFiller {
    const json& doc;
    Status operator()(std::monostate) const { return {}; }
    template <class T> Status operator()(T* target) const {
        return target ? decodeRecord(doc, *target) : Status{};
    }
};
} // namespace

Status decodeReply(const RawReply& reply, ReplyRecord record) {
    if (reply.truncated)
        return fail(kUnexpectedReplyText);
    json doc = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded())
        return fail(kUnexpectedReplyText);
    if (doc.is_null())
        doc = json::object();
    if (!doc.is_object())
        return fail(kUnexpectedReplyText);

    bool ok = false;
    std::string code;
    if (auto it = doc.find("ok"); it != doc.end() && !it->is_null()) {
        if (!it->is_boolean())
            return fail(kUnexpectedReplyText);
        ok = it->get<bool>();
    }
    if (auto it = doc.find("error"); it != doc.end() && !it->is_null()) {
        if (!it->is_string())
            return fail(kUnexpectedReplyText);
        code = it->get<std::string>();
    }
    if (!ok)
        return fail(apiError(std::move(code), reply.status));

    return std::visit(RecordFiller{doc}, record);
}

} // namespace velmaro
