// The token-guarded loopback web server of the interface (and of the setup wizard).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "diag/diag.h"
#include "web/http_server.h"
#include "web/http_types.h"
#include "web/launch_codes.h"

namespace velmaro {

class App;
class ClosingNotice;
// The quit action; its result is the disconnect's when it brought the tunnel down.
using QuitAction = std::function<Status()>;

class WebUI {
public:
    // Listens on 127.0.0.1:0 and makes the session token. `indexName` replaces index.html
    // for exactly "/" (the setup wizard's page); empty for the main window.
    static Result<std::unique_ptr<WebUI>> newWebUIGeneric(std::string indexName, QuitAction quit,
                                                          HttpHandler apiHandler);

    void Serve();                           // blocks; run on a task of its own
    [[nodiscard]] std::string Addr() const; // "127.0.0.1:port"
    [[nodiscard]] std::string URL() const;  // the open URL
    // A single-use open address, "/open?c=" and a fresh launch code; an error when the random
    // source failed.
    [[nodiscard]] Result<std::string> LaunchURL() const;
    [[nodiscard]] const std::string& token() const { return token_; }

    // The guard applied to a request's line and headers, before its body is read; "/open"
    // passes to its handler.
    [[nodiscard]] std::optional<HttpResponse> admit(const HttpRequest& req) const;
    // Routes one request: "/open", the guarded "/api/" and the guarded static files.
    void handle(HttpRequest req, HttpReply reply) const;

    std::shared_ptr<App> app; // none for the setup wizard
    QuitAction quit;
    HttpHandler apiH; // looked up on every request; set before serving

private:
    [[nodiscard]] bool opensSession(const std::string& query) const;

    std::unique_ptr<HttpServer> srv_;
    std::string token_;
    std::string indexName_;
    mutable LaunchCodes launchCodes_;
};

// Where a second start asks the running interface for a launch address (POST, guarded like
// the API); the reply is {"ok": true, "url": the address}.
inline constexpr char kLaunchURLPath[] = "/api/launch_url";

// The connection test behind "/api/diag", given the tunnel's DNS server: `runDiag` with its
// built-in targets in the product; tests give one that reaches no outside address.
using DiagRunner = std::function<std::vector<DiagResult>(const std::string& dnsServer)>;

// `closing` (may be none) marks the state answers once the quit action has begun.
Result<std::unique_ptr<WebUI>> newWebUI(std::shared_ptr<App> app, QuitAction quit,
                                        std::shared_ptr<ClosingNotice> closing = nullptr,
                                        DiagRunner diag = runDiag);

// Writes "ui.addr" (the open URL and a line feed, mode 0600) into `dir`; failure ignored.
void writeAddrFile(const std::string& dir, const WebUI& ui);

// An API reply: JSON body and a line feed, with the JSON content type.
HttpResponse reply(int status, const nlohmann::json& value);

// API calls under way at once; past them a call is answered 503 with kApiBusy.
inline constexpr size_t kApiCallsAtOnce = 16;
inline constexpr char kApiBusy[] = "L'application est occupée. Réessayez dans un instant.";
// Before the disconnect's own error, when a quit could not bring the tunnel down.
inline constexpr char kQuitDisconnectFailed[] = "Le VPN n'a pas pu être déconnecté : ";

// The main window's API handler, bound to `app` and the quit action of `ui`.
HttpHandler apiHandler(std::shared_ptr<App> app, QuitAction quit,
                       std::shared_ptr<ClosingNotice> closing = nullptr, DiagRunner diag = runDiag);

} // namespace velmaro
