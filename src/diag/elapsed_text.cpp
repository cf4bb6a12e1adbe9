#include "diag/elapsed_text.h"

namespace velmaro {

std::string elapsedText(std::chrono::nanoseconds elapsed) {
    using std::chrono::nanoseconds;
    if (elapsed < nanoseconds::zero())
        elapsed = nanoseconds::zero(); // a clock step backwards; never a negative time
    // Halves round up (0.5 ms is 1ms); std::chrono::round would round them to even.
    const auto ms = (elapsed.count() + 500'000) / 1'000'000;
    if (ms == 0)
        return "0s";
    if (ms < 1000)
        return std::to_string(ms) + "ms";
    std::string text = std::to_string(ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        std::string digits =
            std::to_string(1000 + fraction).substr(1); // three digits, leading zeros kept
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "s";
}

} // namespace velmaro
