// An account service in memory: answers each action with what the test scripts, records the
// actions it received, and can hold an action until the test lets it go.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/client.h"
#include "account/http_transport.h"

namespace velmaro::test {

class FakeAccount : public HttpTransport {
public:
    // The reply body of `action`; an action without one fails as an unreachable service.
    void answer(const std::string& action, nlohmann::json body) {
        std::lock_guard l(mu_);
        replies_[action] = body.dump();
    }
    void unreachable(const std::string& action) {
        std::lock_guard l(mu_);
        replies_.erase(action);
    }
    // Requests of `action` wait in `post` until release().
    void hold(const std::string& action) {
        std::lock_guard l(mu_);
        held_ = action;
    }
    void release() {
        {
            std::lock_guard l(mu_);
            held_.clear();
        }
        cv_.notify_all();
    }
    // Waits until `action` was received `count` times in all.
    void awaitCount(const std::string& action, size_t count) {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return countLocked(action) >= count; });
    }
    size_t count(const std::string& action) {
        std::lock_guard l(mu_);
        return countLocked(action);
    }

    Result<RawReply> post(const HttpPost& request) const override {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string action = body.value("a", "");
        std::unique_lock l(mu_);
        received_.push_back(action);
        cv_.notify_all();
        cv_.wait(l, [&] { return held_ != action; });
        auto it = replies_.find(action);
        if (it == replies_.end())
            return fail(kUnreachableText);
        return RawReply{200, it->second, false};
    }

private:
    size_t countLocked(const std::string& action) const {
        size_t n = 0;
        for (const auto& a : received_)
            n += a == action;
        return n;
    }

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::map<std::string, std::string> replies_;
    std::string held_;
    mutable std::vector<std::string> received_;
};

// A client of `account`, as the App's `api` would be.
inline std::shared_ptr<const Client> clientOf(std::shared_ptr<FakeAccount> account,
                                              const std::string& token = "tok") {
    auto c = std::make_shared<Client>();
    c->Base = "http://account.test/api";
    c->Token = token;
    c->HTTP = std::move(account);
    return c;
}

} // namespace velmaro::test
