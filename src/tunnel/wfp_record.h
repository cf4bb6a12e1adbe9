// What the Windows edition put in the filtering engine, kept in the leak block's record beside
// the plan (member "wfp"), so that exactly that is taken away, also by a later process after a
// crash. Keys are GUIDs in their usual text form, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tunnel/leak_block.h"

namespace velmaro {

struct WfpRecord {
    std::string provider;
    std::string sublayer;
    std::vector<std::string> filters;

    bool operator==(const WfpRecord&) const = default;
};

// The record file's text: the plan's JSON with the "wfp" member added.
std::string leakBlockRecordText(const LeakBlockPlan& plan, const WfpRecord& wfp);
// The "wfp" member of a record file's text: nothing when the record has none; an error when
// the text is not a JSON object or the member is malformed.
Result<std::optional<WfpRecord>> wfpRecordOf(const std::string& text);

bool validGuidText(std::string_view text);

} // namespace velmaro
