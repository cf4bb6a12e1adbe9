// How the open page learns that the interface process is ending: from the moment the quit
// action begins, every state answer carries "closing": true, and the process waits a little
// for a page that polls to get one, so that the window stops showing itself as the live one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmaro {

class ClosingNotice {
public:
    using Clock = std::chrono::steady_clock;
    // A page that asked for the state this recently is taken to be still open (it asks every
    // second).
    static constexpr std::chrono::milliseconds kPolledLately{3000};

    void begin();
    // Adds the marker to a state answer once closing began; notes that a page asked.
    void mark(nlohmann::json& state);
    // Returns once a state answer has carried the marker, or at once when no page asked for
    // the state lately, but never before `least` nor after `most` from the call.
    void awaitPage(std::chrono::milliseconds least, std::chrono::milliseconds most);

private:
    std::mutex mu_;
    std::condition_variable seen_;
    bool begun_ = false;
    bool told_ = false;
    std::optional<Clock::time_point> lastAsked_;
};

} // namespace velmaro
