// The routes, guard and API of the loopback server, exercised without sockets.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/app.h"
#include "app_test_access.h"
#include "core/thread_start.h"
#include "diag_loopback.h"
#include "fake_engine.h"
#include "test_util.h"
#include "web/api_workers.h"
#include "web/closing_notice.h"
#include "web/embedded_files.h"
#include "web/guard.h"
#include "web/request_decode.h"
#include "web/static_files.h"
#include "web/webui.h"

namespace velmaro {
namespace {

using json = nlohmann::json;

// Runs a WebUI over a fake engine and a store in a temporary folder, calling handle() directly in
// place of a browser. request() builds a call that passes the guard, send() waits for its answer,
// and body() parses it. Tests for refusals start from such a request and spoil one part of it. The
// callbacks given to the server write to the members below, where the tests read them.
class WebApi : public ::testing::Test {
protected:
    // The store comes before the app and the app before the server, each being handed to the next.
    // The list of other tunnels is replaced by an empty one, so tunnels on the test machine cannot
    // change a result.
    void SetUp() override {
        store = std::make_shared<Store>(dir.str());
        app = std::make_shared<App>(engine, store, platformHooks{});
        inside(app).listOtherTunnels = [] { return std::vector<std::string>{}; };
        // The connection test on loopback: nothing of it leaves the machine.
        auto made = newWebUI(
            app,
            [this] {
                // Counts the call and returns what the test has put in quitResult, so a test can
                // choose between a clean and a failed disconnect.
                quits++;
                return quitResult;
            },
            closing,
            [this](const std::string& dns) {
                diagDns = dns;
                return runDiagWith(test::loopbackTargets(), "127.0.0.1");
            });
        // A fatal failure in SetUp() keeps the test body from running, so no test uses a null ui.
        ASSERT_TRUE(made.has_value());
        ui = std::move(*made);
        addr = ui->Addr();
    }

    // Tests change headers by position: Host is 0, Cookie is 1 and, for POST only, Content-Type is
    // 2. Adding or moving one here breaks them.
    HttpRequest request(std::string method, std::string target, std::string body = "") {
        HttpRequest r;
        r.method = std::move(method);
        r.target = std::move(target);
        r.headers = {{"Host", addr}, {"Cookie", "vvpn=" + ui->token()}};
        if (r.method == "POST")
            r.headers.emplace_back("Content-Type", "application/json");
        r.body = std::move(body);
        return r;
    }

    // The promise is shared with the callback, which keeps it alive until the answer is set, on
    // whichever thread that happens. get() has no time limit: a call that is never answered hangs
    // the test.
    HttpResponse send(HttpRequest r) {
        auto p = std::make_shared<std::promise<HttpResponse>>();
        auto f = p->get_future();
        ui->handle(std::move(r), [p](HttpResponse resp) { p->set_value(std::move(resp)); });
        return f.get();
    }

    static json body(const HttpResponse& r) { return json::parse(r.body); }

    // Members are destroyed from the bottom up, so ui goes before the app, the store and the
    // folder.
    test::TempDir dir;
    std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
    std::shared_ptr<Store> store;
    std::shared_ptr<App> app;
    std::unique_ptr<WebUI> ui;
    std::string addr;
    // Atomic, since API calls are run by worker threads while the test reads the count from its
    // own.
    std::atomic<int> quits{0};
    Status quitResult;
    std::string diagDns;
    std::shared_ptr<ClosingNotice> closing = std::make_shared<ClosingNotice>();
};

TEST_F(WebApi, TokenIs48LowercaseHexAndUrlCarriesIt) {
    // The size and the character set are checked apart: find_first_not_of() returns npos when no
    // character falls outside lowercase hex.
    EXPECT_EQ(ui->token().size(), 48u);
    EXPECT_EQ(ui->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(ui->URL(), "http://" + addr + "/open?t=" + ui->token());
    EXPECT_TRUE(addr.starts_with("127.0.0.1:"));
}

TEST_F(WebApi, OpenSetsTheCookieOnlyForTheRightHostAndToken) {
    HttpRequest ok = request("GET", "/open?t=" + ui->token());
    // Drops the cookie that request() added: opening the session is what hands it out, so it
    // cannot be required here.
    ok.headers = {{"Host", addr}};
    HttpResponse r = send(ok);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "/");
    EXPECT_EQ(r.header("Set-Cookie"),
              "vvpn=" + ui->token() + "; Path=/; HttpOnly; SameSite=Strict");

    // One deviation at a time: an empty token, no token, one character too many, one too few, the
    // name localhost with the right port, and no Host header at all.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {addr, "/open?t="},
        {addr, "/open"},
        {addr, "/open?t=" + ui->token() + "0"},
        {addr, "/open?t=" + ui->token().substr(1)},
        {"localhost:" + addr.substr(addr.find(':') + 1), "/open?t=" + ui->token()},
        {"", "/open?t=" + ui->token()},
    };
    for (const auto& [host, target] : refused) {
        HttpRequest bad;
        bad.method = "GET";
        bad.target = target;
        if (!host.empty())
            bad.headers = {{"Host", host}};
        HttpResponse b = send(bad);
        EXPECT_EQ(b.status, 403) << host << target;
        EXPECT_EQ(b.body, "forbidden\n");
        EXPECT_FALSE(b.header("Set-Cookie").has_value());
    }
}

// Every case starts from a POST that would pass and spoils one thing, so a 403 can be traced to
// that change. The answer is the same for all, and the engine must not have been called by any of
// them.
TEST_F(WebApi, GuardRefusals) {
    struct Case {
        std::string what;
        std::function<void(HttpRequest&)> change;
    };
    // Replaces a header that is present, so the request never carries two values for one name; a
    // name not yet there, such as Origin, is appended. Names are compared with their exact case.
    auto setHeader = [](HttpRequest& r, std::string name, std::string value) {
        for (auto& [k, v] : r.headers)
            if (k == name) {
                v = value;
                return;
            }
        r.headers.emplace_back(name, value);
    };
    const std::vector<Case> cases = {
        {"localhost host",
         [&](HttpRequest& r) { setHeader(r, "Host", "localhost:" + addr.substr(10)); }},
        {"no cookie",
         [&](HttpRequest& r) {
             r.headers = {{"Host", addr}, {"Content-Type", "application/json"}};
         }},
        {"wrong cookie",
         [&](HttpRequest& r) { setHeader(r, "Cookie", "vvpn=" + std::string(48, '0')); }},
        {"other origin", [&](HttpRequest& r) { setHeader(r, "Origin", "http://evil.example"); }},
        {"origin without port",
         [&](HttpRequest& r) { setHeader(r, "Origin", "http://127.0.0.1"); }},
        {"text/plain", [&](HttpRequest& r) { setHeader(r, "Content-Type", "text/plain"); }},
        {"no content type",
         [&](HttpRequest& r) {
             std::erase_if(r.headers, [](auto& h) { return h.first == "Content-Type"; });
         }},
    };
    for (const auto& c : cases) {
        HttpRequest r = request("POST", "/api/connect", "{}");
        c.change(r);
        HttpResponse resp = send(r);
        EXPECT_EQ(resp.status, 403) << c.what;
        EXPECT_EQ(resp.body, "forbidden\n") << c.what;
        // Passed answers carry this header and refusals do not, which shows that the guard
        // answered and no handler ran.
        EXPECT_FALSE(resp.header("Cache-Control").has_value()) << c.what;
    }
    EXPECT_TRUE(engine->callsSoFar().empty());
}

TEST_F(WebApi, GuardPasses) {
    HttpRequest sameOrigin = request("POST", "/api/disconnect", "{}");
    sameOrigin.headers.emplace_back("Origin", "http://" + addr);
    // Index 2 is the Content-Type set by request(). A charset after the media type must not turn
    // the request away.
    sameOrigin.headers[2].second = "application/json; charset=utf-8";
    EXPECT_EQ(send(sameOrigin).status, 200);
    // An Origin header with no value is treated like none, where a foreign one is refused.
    HttpRequest emptyOrigin = request("POST", "/api/disconnect", "{}");
    emptyOrigin.headers.emplace_back("Origin", "");
    EXPECT_EQ(send(emptyOrigin).status, 200);
    HttpRequest cookieAmongOthers = request("GET", "/api/state");
    // The session cookie has to be found between others, not only when it is the whole header.
    cookieAmongOthers.headers[1].second = "theme=dark; vvpn=" + ui->token() + "; x=1";
    EXPECT_EQ(send(cookieAmongOthers).status, 200);
}

// The method is looked at before the name: GET of an unknown name gives 405, not 404. Names match
// exactly, so another case or a trailing slash is unknown, and "state" does not exist for POST.
TEST_F(WebApi, MethodAndNameRules) {
    struct Case {
        std::string method, name;
        int status;
        json reply;
    };
    const json inconnu = {{"ok", false}, {"error", "inconnu"}};
    const json methode = {{"ok", false}, {"error", "méthode"}};
    const std::vector<Case> cases = {
        {"GET", "connect", 405, methode},  {"PUT", "state", 405, methode},
        {"DELETE", "quit", 405, methode},  {"POST", "state", 404, inconnu},
        {"POST", "nope", 404, inconnu},    {"POST", "connect/", 404, inconnu},
        {"POST", "Connect", 404, inconnu}, {"GET", "nope", 405, methode},
        {"POST", "", 404, inconnu},
    };
    // The replies are compared as parsed JSON, so key order plays no part; the closing newline is
    // checked on the raw body.
    for (const auto& c : cases) {
        HttpResponse r = send(request(c.method, "/api/" + c.name, "{}"));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.name;
        EXPECT_EQ(body(r), c.reply) << c.method << " " << c.name;
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_TRUE(r.body.ends_with("}\n"));
    }
}

TEST_F(WebApi, RoutesAndNamesMatchThePathDecodedOnce) {
    struct Case {
        std::string method, target;
        int status;
    };
    // Decoding happens once, before the route is chosen. "%2573tate" becomes "%73tate", which is
    // not "state", and so gets the 405 of any other GET; a second decoding would wrongly give 200.
    const std::vector<Case> cases = {
        {"GET", "/api/%73tate", 200},       // "state"
        {"GET", "/api/%2573tate", 405},     // "%73tate": one level only
        {"POST", "/api/st%61te", 404},      // "state" by POST
        {"GET", "/api%2Fstate", 200},       // the API route itself, decoded
        {"GET", "/%61pp.js", 200},          // "/app.js"
        {"HEAD", "/index%2Ehtml", 200},     // "/index.html"
        {"GET", "/%2e%2e/index.html", 404}, // "/../index.html"
        {"GET", "/app.js%00", 404},         // a NUL is part of no file name
        {"GET", "/%zzapp.js", 404},         // a bad escape stays as sent
        {"GET", "/%6Fpen?t=x", 403},        // "/open", with a wrong token
    };
    for (const auto& c : cases)
        EXPECT_EQ(send(request(c.method, c.target, c.method == "POST" ? "{}" : "")).status,
                  c.status)
            << c.method << " " << c.target;
    // With all four letters escaped the path still reaches the opening route, and the token in the
    // query is still accepted.
    HttpRequest open = request("GET", "/%6f%70%65%6E?t=" + ui->token());
    EXPECT_EQ(send(open).status, 302);
}

// admit() returns an answer when the request is refused on its headers and nothing when it may go
// on. For the opening route it lets even a wrong host through, and handle() then gives the 403.
TEST_F(WebApi, AdmissionRunsTheGuardOnTheHeadersAndLeavesOpenToItsHandler) {
    HttpRequest noCookie = request("POST", "/api/connect");
    // Position 1 is the cookie.
    noCookie.headers.erase(noCookie.headers.begin() + 1);
    EXPECT_EQ(ui->admit(noCookie)->status, 403);
    HttpRequest wrongHost = request("GET", "/%6fpen?t=" + ui->token());
    wrongHost.headers = {{"Host", "localhost"}};
    EXPECT_FALSE(ui->admit(wrongHost).has_value()) << "\"/open\" checks its own";
    EXPECT_EQ(send(wrongHost).status, 403);
    EXPECT_FALSE(ui->admit(request("POST", "/api/connect")).has_value());
}

// All four actions need a paired device and must stop before the engine is reached. The profile in
// the body is valid JSON for each of them, so the error can come from the missing pairing alone.
TEST_F(WebApi, UnpairedActionsAnswerWithTheirErrors) {
    const json notPaired = {{"ok", false}, {"error", "Cet appareil n'est pas encore associé."}};
    for (const char* name : {"connect", "rotate", "profile", "unpair"})
        EXPECT_EQ(
            body(send(request("POST", std::string("/api/") + name, "{\"profile\":\"strict\"}"))),
            notPaired)
            << name;
    EXPECT_TRUE(engine->callsSoFar().empty());

    // "  AB12  " is eight characters long only with its blanks, so these do not count towards the
    // code. A number in place of a string gets the same message, not a different error.
    const json badCode = {
        {"ok", false},
        {"error", "Saisissez le code à 8 caractères affiché dans votre espace client."}};
    EXPECT_EQ(body(send(request("POST", "/api/pair", R"({"code":"  AB12  "})"))), badCode);
    EXPECT_EQ(body(send(request("POST", "/api/pair", R"({"code":12345678})"))), badCode);
    // A body beyond 8192 bytes is handled as an empty one: Pair sees an empty code.
    std::string big = R"({"code":"ABCDEFGH","pad":")" + std::string(9000, 'x') + "\"}";
    EXPECT_EQ(body(send(request("POST", "/api/pair", big))), badCode);
}

TEST_F(WebApi, ABodyOverTheLimitCountsAsEmptyEvenWhenItsStartIsAnObject) {
    // The object has 21 characters. With 9000 blanks the body is 9021 long, past the limit, and
    // nothing is applied although the answer is ok. Padded to exactly kApiBodyLimit it is still
    // accepted, so the limit itself is inside the range.
    const std::string object = R"({"auto_connect":true})";
    EXPECT_EQ(body(send(request("POST", "/api/settings", object + std::string(9000, ' ')))),
              (json{{"ok", true}}));
    EXPECT_EQ(app->State()["settings"]["auto_connect"], false);
    EXPECT_EQ(body(send(request("POST", "/api/settings",
                                object + std::string(kApiBodyLimit - object.size(), ' ')))),
              (json{{"ok", true}}));
    EXPECT_EQ(app->State()["settings"]["auto_connect"], true);
}

TEST_F(WebApi, DisconnectAsksTheEngineEvenWhenUnpaired) {
    // The engine's error text goes unchanged into the answer. The recorded calls must be a single
    // "down", made without a paired device.
    engine->downResult = fail("tunnel absent");
    EXPECT_EQ(body(send(request("POST", "/api/disconnect"))),
              (json{{"ok", false}, {"error", "tunnel absent"}}));
    EXPECT_EQ(engine->callsSoFar(), std::vector<std::string>{"down"});
}

TEST_F(WebApi, SettingsApplyAndSave) {
    // "stay_connected" has the wrong type: it is passed over and keeps false, while the two good
    // values beside it are applied.
    HttpResponse r = send(request(
        "POST", "/api/settings", R"({"auto_connect":true,"theme":"dark","stay_connected":"yes"})"));
    EXPECT_EQ(body(r), (json{{"ok", true}}));
    json s = app->State()["settings"];
    EXPECT_EQ(s["auto_connect"], true);
    EXPECT_EQ(s["theme"], "dark");
    EXPECT_EQ(s["stay_connected"], false);
    // Read back through the store, which shows that the settings were saved and not just changed
    // in the running app.
    EXPECT_EQ(store->LoadSettings(), (Settings{.AutoConnect = true, .Theme = "dark"}));
}

TEST_F(WebApi, DiagRepliesWithFiveResults) {
    json d = body(send(request("POST", "/api/diag")));
    EXPECT_EQ(d["ok"], true);
    EXPECT_EQ(diagDns, "10.66.0.1") << "the test is given the tunnel's DNS server";
    ASSERT_EQ(d["results"].size(), 5u);
    EXPECT_EQ(d["results"][1]["name"], "DNS du VPN (127.0.0.1)");
    for (const auto& line : d["results"])
        EXPECT_TRUE(line["name"].is_string() && line["ok"].is_boolean() &&
                    line["detail"].is_string());
}

// The answer comes once the action has run, and says whether the tunnel went down.
TEST_F(WebApi, QuitAnswersWithTheDisconnectsResult) {
    const struct {
        Status result;
        json answer;
    } cases[] = {
        {Status{}, {{"ok", true}}},
        {fail("Le service ne répond pas."),
         {{"ok", false},
          {"error", "Le VPN n'a pas pu être déconnecté : Le service ne répond pas."},
          {"closing", true}}},
    };
    // The callback must have run exactly once more when the answer arrives, for the failed
    // disconnect as well as the good one. Only the failure carries "closing".
    int calls = 0;
    for (const auto& c : cases) {
        quitResult = c.result;
        EXPECT_EQ(body(send(request("POST", "/api/quit"))), c.answer);
        EXPECT_EQ(quits.load(), ++calls);
    }
}

TEST_F(WebApi, StateAnswersCarryTheClosingMarkerOnceTheQuitBegan) {
    // Before the quit the key is missing altogether, not false. The notice is the same object
    // SetUp() gave to the server, so begin() here is seen by the next state answer.
    EXPECT_FALSE(body(send(request("GET", "/api/state"))).contains("closing"));
    closing->begin();
    EXPECT_EQ(body(send(request("GET", "/api/state"))).value("closing", false), true);
}

// A call that finds no thread is refused with 503; the next one is served.
TEST_F(WebApi, NoThreadForACallAnswers503AndTheNextIsServed) {
    for (const auto& [method, path] : {std::pair{"GET", "/api/state"}, {"POST", "/api/rotate"}}) {
        SCOPED_TRACE(path);
        // A server of its own each time: the earlier one's worker would take the call.
        ui = std::move(*newWebUI(app, [] { return Status{}; }));
        // The new server has an address of its own, and request() puts addr into the Host header;
        // with the old one the guard would answer 403 and not 503.
        addr = ui->Addr();
        // Makes one thread start fail. The first call uses up that failure and gets the 503; the
        // second can start its thread and is served.
        failThreadStartsForTests(1);
        HttpResponse refused = send(request(method, path, "{}"));
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(body(refused), (json{{"ok", false}, {"error", kApiBusy}}));
        EXPECT_EQ(send(request(method, path, "{}")).status, 200);
    }
}

TEST(ApiWorkers, RefuseCallsPastTheCeilingAndReuseIdleWorkers) {
    ApiWorkers workers(2);
    std::promise<void> release;
    // Both blocked jobs wait for the same signal, and a plain future can be waited on through one
    // object only; the copyable shared kind suits several waiters.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    auto blocking = [&] {
        released.wait();
        ran++;
    };
    EXPECT_TRUE(workers.run(blocking));
    EXPECT_TRUE(workers.run(blocking));
    // With both workers held, a third call is turned away at once and not queued. Had it run, the
    // 100 it adds would show in the count checked below.
    EXPECT_FALSE(workers.run([&] { ran += 100; }));
    release.set_value();
    // Polls for up to a second, 100 steps of 10 ms, and leaves early when both jobs have counted.
    for (int i = 0; i < 100 && ran.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran.load(), 2);
    // Both workers are idle now: calls go to them even when no thread may start.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Two failures stand ready, one for each call below. Both calls must still be accepted, which
    // is possible only if they go to workers that already exist.
    failThreadStartsForTests(2);
    EXPECT_TRUE(workers.run([&] { ran++; }));
    EXPECT_TRUE(workers.run([&] { ran++; }));
    // Clears the two failures, which reused workers never consumed; left in place they would
    // strike thread starts in later tests.
    failThreadStartsForTests(0);
    for (int i = 0; i < 100 && ran.load() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran.load(), 4);
}

TEST_F(WebApi, SecurityHeadersOnEveryPassedResponse) {
    // Covers a state answer, a page, a missing file and an unknown API name, so the headers are
    // checked on 404 answers as well.
    for (auto r : {send(request("GET", "/api/state")), send(request("GET", "/")),
                   send(request("GET", "/missing.js")), send(request("POST", "/api/nope"))}) {
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.header("Content-Security-Policy"),
                  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                  "connect-src 'self'; frame-ancestors 'none'");
    }
}

TEST_F(WebApi, StaticFilesAndIndex) {
    HttpResponse index = send(request("GET", "/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("<title>VELMARO VPN</title>"), std::string::npos);
    EXPECT_EQ(send(request("GET", "/index.html")).body, index.body);
    // A parent path, the page's embedded name with its folder, an unknown name and a doubled slash
    // are all unknown: each file has to be asked for by its plain name.
    for (const char* bad : {"/../CMakeLists.txt", "/ui/index.html", "/nope.html", "//index.html"})
        EXPECT_EQ(send(request("GET", bad)).status, 404) << bad;
}

// What a browser's command line carries where other users can read it: a code that opens
// the session once, refused like a wrong token once used, or when sent to another host.
TEST_F(WebApi, LaunchCodesOpenTheSessionOnce) {
    auto url = ui->LaunchURL();
    ASSERT_TRUE(url.has_value());
    // The launch address is absolute while a request target is only path and query, so the scheme
    // and host are cut off below.
    const std::string prefix = "http://" + addr;
    ASSERT_TRUE(url->starts_with(prefix + "/open?c="));
    HttpRequest open;
    open.method = "GET";
    open.target = url->substr(prefix.size());

    // The wrong host must be tried first. After a successful opening the code is spent, and a 403
    // would no longer show that the host was the cause.
    open.headers = {{"Host", "localhost:" + addr.substr(addr.find(':') + 1)}};
    EXPECT_EQ(send(open).status, 403) << "another host";
    open.headers = {{"Host", addr}};
    HttpResponse r = send(open);
    EXPECT_EQ(r.status, 302) << "a refused host does not spend the code";
    EXPECT_EQ(r.header("Set-Cookie"),
              "vvpn=" + ui->token() + "; Path=/; HttpOnly; SameSite=Strict");
    // The very same request again: only the earlier use can explain the refusal, and no cookie may
    // come with it.
    HttpResponse again = send(open);
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.body, "forbidden\n");
    EXPECT_FALSE(again.header("Set-Cookie").has_value());

    // The wizard's window opens through a code of its own server too.
    auto wizard = WebUI::newWebUIGeneric("setup.html", nullptr, nullptr);
    ASSERT_TRUE(wizard.has_value());
    auto wizardURL = (*wizard)->LaunchURL();
    ASSERT_TRUE(wizardURL.has_value());
    EXPECT_TRUE(wizardURL->starts_with("http://" + (*wizard)->Addr() + "/open?c="));
}

TEST_F(WebApi, ASecondStartGetsALaunchAddressWithTheToken) {
    // This call carries the session cookie, and the address in its answer then opens a session
    // with just a Host header.
    HttpResponse r = send(request("POST", kLaunchURLPath, "{}"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    const std::string url = body(r).value("url", "");
    ASSERT_TRUE(url.starts_with("http://" + addr + "/open?c=")) << r.body;
    HttpRequest open;
    open.method = "GET";
    open.target = url.substr(("http://" + addr).size());
    open.headers = {{"Host", addr}};
    EXPECT_EQ(send(open).status, 302);

    HttpRequest noCookie = request("POST", kLaunchURLPath, "{}");
    // Host and Content-Type stay in place, so the missing cookie is the only ground for the 403.
    noCookie.headers = {{"Host", addr}, {"Content-Type", "application/json"}};
    EXPECT_EQ(send(noCookie).status, 403);
    EXPECT_EQ(send(request("GET", kLaunchURLPath)).status, 405);
}

TEST(ContentTypes, ByExtension) {
    // The extension is matched without regard to case, as "ICON.PNG" shows. The dot in
    // "dir.d/file" belongs to the folder, so that file has none and gets the general binary type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"app.css", "text/css; charset=utf-8"},
        {"logo-blanc.png", "image/png"},
        {"ICON.PNG", "image/png"},
        {"licence-fragment.html", "text/html; charset=utf-8"},
        {"noext", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(contentTypeFor(name), want) << name;
}

// Both pages are French text of our own: the browser must not offer to translate them.
TEST(Pages, TellTheBrowserNotToTranslate) {
    for (const char* name : {"ui/index.html", "ui/setup.html"}) {
        // The pages are read straight from the embedded files, with no server involved. A missing
        // page ends the test at the next line, before it is dereferenced.
        auto page = embeddedFile(name);
        ASSERT_TRUE(page) << name;
        EXPECT_NE(page->find("<html lang=\"fr\" translate=\"no\""), std::string_view::npos) << name;
        EXPECT_NE(page->find("<meta name=\"google\" content=\"notranslate\">"),
                  std::string_view::npos)
            << name;
    }
}

TEST(WriteAddrFile, OneLineUrlWithOwnerOnlyAccess) {
    test::TempDir dir;
    auto ui = WebUI::newWebUIGeneric("", nullptr, nullptr);
    ASSERT_TRUE(ui.has_value());
    writeAddrFile(dir.str(), **ui);
    // Opened as binary so that line endings reach the comparison untranslated: the file must hold
    // the URL and a single "\n".
    std::ifstream in(dir.file("ui.addr"), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, (*ui)->URL() + "\n");
#ifndef _WIN32 // the Windows edition's per-user folder is protected by its inherited ACL
    // The mask keeps the nine read, write and execute bits. They must equal 0600, because the URL
    // in this file contains the session token.
    const auto perms = std::filesystem::status(dir.file("ui.addr")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

} // namespace
} // namespace velmaro
