// How long the leak block takes to put in place, to replace and to lift, through the same
// firewall layer as the helper. Run as root in a network namespace of its own, with
// VELMARO_STATE set to a scratch folder for the record (tests/bench/helper_bench.mjs does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tunnel/leak_block.h"

int main() {
    using namespace velmaro;
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 20;
    WgConfig c;
    c.name = "velmarovpn";
    c.addresses = {"10.66.0.2/32", "fd66::2/128"};
    c.dns = {"10.66.0.1"};
    c.peers = {WgPeer{.endpoint = "198.18.0.1:51820", .allowedIps = {"0.0.0.0/0", "::/0"}}};
    auto plan = planLeakBlock(c, {"198.18.0.1:51820"}, 51820, false);
    if (!plan)
        return 1;
    auto blocker = systemLeakBlocker();
    std::vector<double> first, replace, lift;
    auto timed = [](auto&& step, std::vector<double>& into) {
        const auto t0 = Clock::now();
        if (!step())
            return false;
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        return true;
    };
    for (int i = 0; i < kRounds; ++i) {
        if (!timed([&] { return bool(blocker->apply(*plan)); }, first) ||
            !timed([&] { return bool(blocker->apply(*plan)); }, replace) ||
            !timed([&] { return bool(blocker->lift()); }, lift)) {
            std::fprintf(stderr, "the block failed\n");
            return 1;
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("  leak block (%d rounds): put in place %.2f ms, replaced %.2f ms, lifted %.2f ms "
                "(medians; the first includes loading libnftables once)\n",
                kRounds, median(first), median(replace), median(lift));
    return 0;
}
