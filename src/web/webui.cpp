#include "web/webui.h"

#include "core/files.h"
#include "core/random.h"
#include "web/guard.h"
#include "web/request_decode.h"
#include "web/static_files.h"

namespace velmaro {

Result<std::unique_ptr<WebUI>> WebUI::newWebUIGeneric(std::string indexName, QuitAction quit,
                                                      HttpHandler apiHandler) {
    auto srv = HttpServer::listen("127.0.0.1", 0, HttpLimits{});
    if (!srv)
        return fail(srv.error());
    auto token = randomHex(24);
    if (!token)
        return fail(token.error());
    auto ui = std::make_unique<WebUI>();
    ui->srv_ = std::move(*srv);
    ui->token_ = std::move(*token);
    ui->indexName_ = std::move(indexName);
    ui->quit = std::move(quit);
    ui->apiH = std::move(apiHandler);
    return ui;
}

std::string WebUI::Addr() const {
    return "127.0.0.1:" + std::to_string(srv_->port());
}
std::string WebUI::URL() const {
    return "http://" + Addr() + "/open?t=" + token_;
}
Result<std::string> WebUI::LaunchURL() const {
    auto code = launchCodes_.issue();
    if (!code)
        return fail(code.error());
    return "http://" + Addr() + "/open?c=" + *code;
}

void WebUI::Serve() {
    srv_->serve([this](HttpRequest req, HttpReply r) { handle(std::move(req), std::move(r)); },
                [this](const HttpRequest& req) { return admit(req); });
}

std::optional<HttpResponse> WebUI::admit(const HttpRequest& req) const {
    if (req.path() == "/open")
        return std::nullopt; // checked in full by its handler
    return guardRequest(req, Addr(), token_);
}

// The session token itself ("t"), or a launch code ("c") redeemed here and now.
bool WebUI::opensSession(const std::string& query) const {
    if (queryParam(query, "t") == token_)
        return true;
    auto code = queryParam(query, "c");
    return code && launchCodes_.redeem(*code);
}

void WebUI::handle(HttpRequest req, HttpReply replyFn) const {
    const std::string path = req.path();
    const std::string addr = Addr();
    if (path == "/open") {
        if (req.header("Host").value_or("") != addr || !opensSession(req.query()))
            return replyFn(forbidden());
        HttpResponse r;
        r.status = 302;
        r.set("Set-Cookie", "vvpn=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        r.set("Location", "/");
        r.set("Content-Type", "text/html; charset=utf-8");
        r.body = "<a href=\"/\">Found</a>.\n";
        return replyFn(std::move(r));
    }
    if (auto refusal = guardRequest(req, addr, token_))
        return replyFn(std::move(*refusal));
    // Every reply that passed the guard carries the security headers, API ones included.
    auto withHeaders = [replyFn](HttpResponse r) {
        addSecurityHeaders(r);
        replyFn(std::move(r));
    };
    // Only the main window hands out launch addresses to a second start; the wizard's API
    // answers its own paths alone.
    if (path == kLaunchURLPath && app) {
        if (req.method != "POST")
            return withHeaders(reply(405, {{"ok", false}, {"error", "méthode"}}));
        auto url = LaunchURL();
        if (!url)
            return withHeaders(reply(200, {{"ok", false}, {"error", url.error().text}}));
        return withHeaders(reply(200, {{"ok", true}, {"url", *url}}));
    }
    if (path.starts_with("/api/")) {
        if (!apiH)
            return withHeaders(reply(404, {{"ok", false}, {"error", "inconnu"}}));
        return apiH(std::move(req), withHeaders);
    }
    withHeaders(serveStatic(req, indexName_));
}

Result<std::unique_ptr<WebUI>> newWebUI(std::shared_ptr<App> app, QuitAction quit,
                                        std::shared_ptr<ClosingNotice> closing, DiagRunner diag) {
    auto ui = WebUI::newWebUIGeneric("", quit, nullptr);
    if (!ui)
        return ui;
    (*ui)->app = app;
    (*ui)->apiH = apiHandler(std::move(app), std::move(quit), std::move(closing), std::move(diag));
    return ui;
}

void writeAddrFile(const std::string& dir, const WebUI& ui) {
    (void)writeFile(dir + pathSeparator() + "ui.addr", ui.URL() + "\n", 0600);
}

HttpResponse reply(int status, const nlohmann::json& value) {
    HttpResponse r;
    r.status = status;
    r.set("Content-Type", "application/json; charset=utf-8");
    r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return r;
}

} // namespace velmaro
