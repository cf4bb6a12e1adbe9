#pragma once

namespace velmaro {

// True when the Windows service control manager started this process.
bool startedByServiceManager();

} // namespace velmaro
