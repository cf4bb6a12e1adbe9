// How long the three status icons take to draw and encode, as every process start pays it
// before main: prints the median and the slowest of a few hundred starts' worth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/status_icon.h"

int main() {
    using namespace velmaro;
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 300;
    std::vector<double> startMs, renderMs;
    size_t bytes = 0;
    volatile unsigned sink = 0; // keeps the drawing from being optimised away
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        auto green = makeICO(kIconGreen, true);
        auto grey = makeICO(kIconGrey, false);
        auto amber = makeICO(kIconAmber, false);
        const auto t1 = Clock::now();
        // The drawing alone, without the PNG encoding.
        auto image = renderIcon(32, kIconGreen, true);
        const auto t2 = Clock::now();
        bytes = green.size() + grey.size() + amber.size();
        sink = sink + image.pixels[16 * 4];
        startMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        renderMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    auto median = [](std::vector<double> v) {
        std::ranges::sort(v);
        return v[v.size() / 2];
    };
    std::printf("status icons at start (3 ICO files, %zu bytes): median %.3f ms, slowest %.3f ms "
                "over %d runs; drawing the green icon alone: median %.3f ms\n",
                bytes, median(startMs), *std::ranges::max_element(startMs), kRounds,
                median(renderMs));
}
