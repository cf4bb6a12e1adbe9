// Wall-clock stamps of the App: the zero time point means "not set".
#pragma once

#include <chrono>
#include <cstdint>

namespace velmaro {

using WallClock = std::chrono::system_clock;
using Stamp = WallClock::time_point;

inline bool isSet(Stamp t) {
    return t != Stamp{};
}
inline int64_t unixSeconds(Stamp t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace velmaro
