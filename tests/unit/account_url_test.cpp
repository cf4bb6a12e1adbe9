#include <gtest/gtest.h>

#include "account/client.h"
#include "account/endpoint_url.h"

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

TEST(AccountClient, ExitAddressClientKeepsBaseAndToken) {
    Client c;
    c.Base = "http://127.0.0.1:1/x";
    c.Token = "tok";
    const auto e = newExitAddressClient(c);
    EXPECT_EQ(e->Base, c.Base);
    EXPECT_EQ(e->Token, "tok");
    EXPECT_TRUE(e->HTTP);
}

} // namespace
} // namespace velmaro
