#include <gtest/gtest.h>

#include "account/client.h"
#include "account/endpoint_url.h"
#include "account/proxy_env.h"

#include <map>
#include <optional>

namespace velmaro {
namespace {

TEST(AccountEndpointUrl, Accepted) {
    struct Case {
        std::string url;
        bool secure;
        std::string host;
        uint16_t port;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"https://espace.velmaro-vpn.fr/api/vpn_app.php", true, "espace.velmaro-vpn.fr", 443,
         "/api/vpn_app.php"},
        {"http://127.0.0.1:8080/api/vpn_app.php", false, "127.0.0.1", 8080, "/api/vpn_app.php"},
        {"HTTP://h", false, "h", 80, "/"},
        {"http://h?x=1", false, "h", 80, "/?x=1"},
        {"https://[::1]:9/p?q", true, "::1", 9, "/p?q"},
        {"https://h:65535/", true, "h", 65535, "/"},
    };
    for (const auto& c : cases) {
        auto u = parseEndpointUrl(c.url);
        ASSERT_TRUE(u) << c.url;
        EXPECT_EQ(u->secure, c.secure) << c.url;
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->port, c.port) << c.url;
        EXPECT_EQ(u->target, c.target) << c.url;
    }
}

TEST(AccountEndpointUrl, MalformedIsTheRequestBuildingError) {
    for (const std::string url :
         {"", "vpn_app.php", "http//h/p", "ftp://h/p", "http://", "http://:80/", "http://h:0/",
          "http://h:65536/", "http://h:8o/", "http://user:pw@h/", "http://h/p q", "http://h/p\n",
          "http://[::1/", "http://[zz]/", "http://h/p#frag", "http://h h/"}) {
        auto u = parseEndpointUrl(url);
        ASSERT_FALSE(u) << url;
        EXPECT_EQ(u.error().text, "Adresse du service VELMARO invalide : « " + url + " ».");
    }
}

TEST(AccountClient, MalformedOverrideFailsBeforeAnyExchange) {
    Client c;
    c.Base = "http//127.0.0.1/api";
    c.HTTP = makeHttpTransport({});
    const auto r = c.call("status");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Adresse du service VELMARO invalide : « http//127.0.0.1/api ».");
}

TEST(AccountClient, TokenThatCouldEndTheHeaderLineIsRefused) {
    Client c;
    c.Base = "http://127.0.0.1:1/api";
    c.Token = "abc\r\nX-Other: 1";
    c.HTTP = makeHttpTransport({});
    const auto r = c.call("status");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Jeton d'appareil invalide.");
}

// The environment's proxy variables as the Windows edition hands them to WinHTTP, with the
// names and precedence the Linux edition's libcurl uses.
TEST(ProxyFromEnvironment, VariablesAsLibcurlReadsThem) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Env env;
        std::optional<ProxyChoice> want;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, std::nullopt},
        {"blank values", {{"HTTPS_PROXY", " "}, {"ALL_PROXY", ""}}, std::nullopt},
        {"https only",
         {{"HTTPS_PROXY", "http://proxy.lan:3128/"}},
         ProxyChoice{"https=proxy.lan:3128", ""}},
        {"lower case first",
         {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}},
         ProxyChoice{"https=a:1", ""}},
        {"all schemes", {{"ALL_PROXY", "proxy:8080"}}, ProxyChoice{"proxy:8080", ""}},
        {"all_proxy before ALL_PROXY",
         {{"all_proxy", "a:1"}, {"ALL_PROXY", "b:2"}},
         ProxyChoice{"a:1", ""}},
        {"http_proxy, never HTTP_PROXY",
         {{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}},
         ProxyChoice{"http=a:1", ""}},
        {"upper-case HTTP_PROXY alone", {{"HTTP_PROXY", "b:2"}}, std::nullopt},
        {"both kinds",
         {{"HTTPS_PROXY", "a:1"}, {"ALL_PROXY", "b:2"}},
         ProxyChoice{"https=a:1;b:2", ""}},
        {"bypass list",
         {{"ALL_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1, .corp.example,lan"}},
         ProxyChoice{"p:1", "127.0.0.1;*.127.0.0.1;corp.example;*.corp.example;lan;*.lan"}},
        {"bypass everything", {{"ALL_PROXY", "p:1"}, {"no_proxy", "*"}}, ProxyChoice{"p:1", "*"}},
        {"SOCKS cannot be spoken", {{"ALL_PROXY", "socks5://p:1080"}}, std::nullopt},
        {"user information refused", {{"HTTPS_PROXY", "http://u:pw@p:1"}}, std::nullopt},
        {"a list cannot be smuggled in", {{"HTTPS_PROXY", "a:1;http=evil:2"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = proxyFromEnvironment([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->proxy, c.want->proxy) << c.what;
            EXPECT_EQ(got->bypass, c.want->bypass) << c.what;
        }
    }
}

} // namespace
} // namespace velmaro
