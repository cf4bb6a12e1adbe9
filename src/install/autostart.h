// The start-with-the-session entry of the interface process.
#pragma once

#include "core/error.h"

namespace velmaro {

Status setAutostart(bool enable);

} // namespace velmaro
