// The App's two clocks. A `Stamp` is a date on the wall clock: shown to the user, or compared
// with the helper's handshake time, which is a date too. A `Moment` is a point on the
// monotonic clock: every interval and deadline, which a step of the system's date (a
// hardware clock kept in local time, corrected after log-on) must neither stretch nor cut.
// The zero time point of either means "not set".
#pragma once

#include <chrono>
#include <cstdint>

namespace velmaro {

using WallClock = std::chrono::system_clock;
using Stamp = WallClock::time_point;
using MonoClock = std::chrono::steady_clock;
using Moment = MonoClock::time_point;

template <class Clock, class Duration>
inline bool isSet(std::chrono::time_point<Clock, Duration> t) {
    return t != std::chrono::time_point<Clock, Duration>{};
}
inline int64_t unixSeconds(Stamp t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace velmaro
