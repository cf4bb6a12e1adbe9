#include "web/launch_codes.h"

#include <algorithm>

#include "core/random.h"

namespace velmaro {

Result<std::string> LaunchCodes::issue() {
    auto drawn = randomHex(16);
    if (!drawn)
        return fail(drawn.error());
    std::string code = std::move(*drawn);
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    dropExpired(now);
    if (pending_.size() >= kMaxLaunchCodes)
        pending_.erase(pending_.begin());
    pending_.push_back({code, now + lifetime_});
    return code;
}

bool LaunchCodes::redeem(std::string_view code) {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    auto it = std::ranges::find(pending_, code, &Pending::code);
    if (it == pending_.end())
        return false;
    const bool fresh = now < it->expires;
    pending_.erase(it);
    return fresh;
}

void LaunchCodes::dropExpired(Clock::time_point now) {
    std::erase_if(pending_, [now](const Pending& p) { return p.expires <= now; });
}

} // namespace velmaro
