#include "web/launch_codes.h"

#include <algorithm>

#include "core/random.h"

namespace velmaro {

Result<std::string> LaunchCodes::issue() {
    unsigned char raw[16];
    if (auto r = randomBytes(raw, sizeof raw); !r)
        return fail(r.error());
    static constexpr char hex[] = "0123456789abcdef";
    std::string code;
    for (unsigned char b : raw) {
        code += hex[b >> 4];
        code += hex[b & 0x0f];
    }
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
