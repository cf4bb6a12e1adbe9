// The main window's JSON API: one POST action per user operation, plus GET "state".
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "diag/diag.h"
#include "web/api_workers.h"
#include "web/closing_notice.h"
#include "web/request_decode.h"
#include "web/webui.h"

namespace velmaro {

namespace {
using json = nlohmann::json;

HttpResponse busyReply() {
    return reply(503, {{"ok", false}, {"error", kApiBusy}});
}

json result(const Status& s) {
    if (s)
        return {{"ok", true}};
    return {{"ok", false}, {"error", s.error().text}};
}

std::string stringMember(const json& obj, const char* key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

HttpResponse dispatch(App& app, const QuitAction& quit, const DiagRunner& diag,
                      const std::string& name, const json& body) {
    if (name == "connect")
        return reply(200, result(app.Connect()));
    if (name == "disconnect")
        return reply(200, result(app.Disconnect()));
    if (name == "rotate")
        return reply(200, result(app.Rotate()));
    if (name == "profile")
        return reply(200, result(app.SetProfile(stringMember(body, "profile"))));
    if (name == "settings")
        return reply(200, result(app.SetSettings(body)));
    if (name == "pair")
        return reply(200, result(app.Pair(stringMember(body, "code"))));
    if (name == "unpair")
        return reply(200, result(app.Unpair()));
    if (name == "diag") {
        json results = json::array();
        const auto lines = diag(app.dnsAddr());
        for (const auto& r : lines)
            results.push_back({{"name", r.Name}, {"ok", r.OK}, {"detail", r.Detail}});
        app.connectionTested(lines);
        return reply(200, {{"ok", true}, {"results", std::move(results)}});
    }
    if (name == "quit") {
        // The action runs here, so that the answer tells whether the tunnel went down; the
        // process waits for the answer to go out before it ends.
        const Status done = quit ? quit() : Status{};
        if (done)
            return reply(200, {{"ok", true}});
        return reply(200, {{"ok", false},
                           {"error", std::string(kQuitDisconnectFailed) + done.error().text},
                           {"closing", true}});
    }
    return reply(404, {{"ok", false}, {"error", "inconnu"}});
}
} // namespace

HttpHandler apiHandler(std::shared_ptr<App> app, QuitAction quit,
                       std::shared_ptr<ClosingNotice> closing, DiagRunner diag) {
    // Each API call runs on a worker of its own: a slow one blocks only its own request.
    auto workers = std::make_shared<ApiWorkers>(kApiCallsAtOnce);
    return [app = std::move(app), quit = std::move(quit), closing = std::move(closing),
            diag = std::move(diag), workers](HttpRequest req, HttpReply done) {
        const std::string name = req.path().substr(5); // after "/api/"
        if (name == "state" && req.method == "GET") {
            // The window says with each poll whether it has the focus ("focus=1" or "0").
            if (auto focus = queryParam(req.query(), "focus"))
                app->windowFocus(*focus == "1");
            if (!workers->run([app, done, closing] {
                    auto state = app->State();
                    if (closing)
                        closing->mark(state);
                    done(reply(200, state));
                }))
                done(busyReply());
            return;
        }
        if (req.method != "POST")
            return done(reply(405, {{"ok", false}, {"error", "méthode"}}));
        if (!workers->run([app, quit, diag, done, name, body = std::move(req.body)] {
                done(dispatch(*app, quit, diag, name, decodeApiBody(body)));
            }))
            done(busyReply());
    };
}

} // namespace velmaro
