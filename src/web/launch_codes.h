// Single-use launch codes: what a browser's command line carries instead of the session token
// where every local user can read a process's command line. "/open" exchanges a code once for
// the session cookie; a code that was used, has expired or was never issued is refused as a
// wrong token is.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

// Long enough for a browser's cold start on a loaded machine, short enough that a code seen
// on a command line and never used is soon worth nothing.
inline constexpr std::chrono::milliseconds kLaunchCodeLifetime{15000};
// Codes waiting at once; the oldest gives way. Each window opening needs one.
inline constexpr size_t kMaxLaunchCodes = 16;

class LaunchCodes {
public:
    explicit LaunchCodes(std::chrono::milliseconds lifetime = kLaunchCodeLifetime)
        : lifetime_(lifetime) {}

    // A fresh code: 32 lowercase hexadecimal characters from the cryptographic random source.
    Result<std::string> issue();
    // True exactly once for a code issued less than its lifetime ago; the code is spent
    // whatever the answer.
    bool redeem(std::string_view code);

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        std::string code;
        Clock::time_point expires;
    };
    void dropExpired(Clock::time_point now);

    std::chrono::milliseconds lifetime_;
    std::mutex mu_;
    std::vector<Pending> pending_;
};

} // namespace velmaro
