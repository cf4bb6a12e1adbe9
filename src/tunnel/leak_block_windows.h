// The Windows edition's leak block: persistent Filtering Platform filters in a sublayer of our
// own, under a provider of our own. Each change (apply, lift) is one transaction of the
// engine, recorded in the leak block's record before it is made: the plan and, in its member
// "wfp" (wfp_record.h), the provider, the sublayer and every filter key that may be in place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tunnel/leak_block.h"
#include "tunnel/wfp_engine_windows.h"

namespace velmaro {

// The provider and sublayer of ours, the same on every machine.
extern const GUID kVelmaroWfpProvider;
extern const GUID kVelmaroWfpSublayer;

using WfpEngineOpener = std::function<Result<std::unique_ptr<WfpEngine>>()>;

// A blocker over the engines `open` gives, recording in `recordPath`.
std::shared_ptr<LeakBlocker> wfpLeakBlocker(WfpEngineOpener open, std::string recordPath);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string guidText(const GUID& g);
Result<GUID> guidFromText(const std::string& text);

} // namespace velmaro
