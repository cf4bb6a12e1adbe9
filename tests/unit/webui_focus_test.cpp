// The window's focus report rides on its state polls: the API passes it to the App's hook, and
// a poll without one (or refused by the guard) reports nothing.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/app.h"
#include "app_test_access.h"
#include "fake_engine.h"
#include "test_util.h"
#include "web/webui.h"

namespace velmaro {
namespace {

TEST(WebFocus, StatePollsCarryTheWindowsFocus) {
    test::TempDir dir;
    std::mutex mu;
    std::vector<bool> reports;
    auto app = std::make_shared<App>(std::make_shared<test::FakeEngine>(),
                                     std::make_shared<Store>(dir.str()),
                                     platformHooks{.windowFocus = [&](bool focused) {
                                         std::lock_guard l(mu);
                                         reports.push_back(focused);
                                     }});
    inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
    auto ui = newWebUI(app, nullptr);
    ASSERT_TRUE(ui);
    auto get = [&](const std::string& target, bool withCookie = true) {
        HttpRequest r;
        r.method = "GET";
        r.target = target;
        r.headers = {{"Host", (*ui)->Addr()}};
        if (withCookie)
            r.headers.emplace_back("Cookie", "vvpn=" + (*ui)->token());
        auto p = std::make_shared<std::promise<HttpResponse>>();
        auto f = p->get_future();
        (*ui)->handle(std::move(r), [p](HttpResponse resp) { p->set_value(std::move(resp)); });
        return f.get().status;
    };
    EXPECT_EQ(get("/api/state?focus=1"), 200);
    EXPECT_EQ(get("/api/state?focus=0"), 200);
    EXPECT_EQ(get("/api/state?focus=yes"), 200); // anything but "1" is no focus
    EXPECT_EQ(get("/api/state"), 200);
    EXPECT_EQ(get("/api/state?focus=1", false), 403);
    std::lock_guard l(mu);
    EXPECT_EQ(reports, (std::vector<bool>{true, false, false}));
}

} // namespace
} // namespace velmaro
