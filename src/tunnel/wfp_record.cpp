/*
 * Writes the engine's keys into the leak block's JSON record and reads them back. Reading trusts
 * nothing about the text: its shape, its member types and the form of each key are checked before
 * a record is returned, and a failure in one of these gives the same error.
 */
#include "tunnel/wfp_record.h"

#include <nlohmann/json.hpp>

namespace velmaro {

namespace {
constexpr char kMember[] = "wfp";

Error unreadable() {
    return Error("relevé du pare-feu illisible");
}
} // namespace

std::string leakBlockRecordText(const LeakBlockPlan& plan, const WfpRecord& wfp) {
    // The ordered type keeps the plan's members in their written order, with the new member after
    // them.
    auto j = nlohmann::ordered_json::parse(leakBlockToJson(plan), nullptr, false);
    j[kMember] = {{"provider", wfp.provider}, {"sublayer", wfp.sublayer}, {"filters", wfp.filters}};
    return j.dump(2) + "\n";
}

Result<std::optional<WfpRecord>> wfpRecordOf(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    // Also catches text that fails to parse, which yields a discarded value here instead of an
    // exception.
    if (!j.is_object())
        return fail(unreadable());
    if (!j.contains(kMember))
        return std::nullopt;
    WfpRecord r;
    try {
        const auto& m = j.at(kMember);
        r.provider = m.at("provider").get<std::string>();
        r.sublayer = m.at("sublayer").get<std::string>();
        r.filters = m.at("filters").get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception&) {
        return fail(unreadable());
    }
    if (!validGuidText(r.provider) || !validGuidText(r.sublayer))
        return fail(unreadable());
    for (const auto& f : r.filters)
        if (!validGuidText(f))
            return fail(unreadable());
    return r;
}

// Accepts lower-case hex only, with dashes at offsets 8, 13, 18 and 23; braces or capitals are
// refused.
bool validGuidText(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace velmaro
