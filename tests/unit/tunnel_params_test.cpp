#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "core/tunnel_params.h"

namespace velmaro {
namespace {

const std::string kSuffix = build::kDomainSuffix;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Three distinct canonical keys (32 bytes each).
const std::string kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const std::string kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
const std::string kPsk = "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=";

TunnelParams validParams() {
    TunnelParams p;
    p.PrivateKey = kPriv;
    p.Address = "10.66.0.7/32, fd00::7/128";
    p.DNS = "10.66.0.1";
    p.ServerPub = kPub;
    p.PSK = kPsk;
    p.Endpoint = "fr1" + kSuffix + ":51820";
    p.Allowed = "0.0.0.0/0, ::/0";
    p.Keepalive = 25;
    return p;
}

// `n` distinct /32 routes.
std::string routeList(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + std::string("10.") + std::to_string(i / 256) + "." +
             std::to_string(i % 256) + ".1/32";
    return s;
}

// One route padded with spaces (which the rules trim) to exactly `size` bytes.
std::string padTo(size_t size) {
    std::string s = "10.0.0.0/8";
    return std::string(size - s.size(), ' ') + s;
}

struct ValidateCase {
    const char* what;
    std::function<void(TunnelParams&)> change;
    std::string want; // empty: passes
};

TEST(TunnelParamsValidate, ChecksInOrderWithTheirMessages) {
    const std::string key = "clé invalide", addr = "adresse invalide", dns = "DNS invalide",
                      ep = "point d'accès invalide", port = "port invalide",
                      routes = "routes invalides", ka = "keepalive invalide";
    const std::vector<ValidateCase> cases = {
        {"the base record", [](TunnelParams&) {}, ""},
        // keys
        {"empty private key", [](TunnelParams& p) { p.PrivateKey = ""; }, key},
        {"bad server key", [](TunnelParams& p) { p.ServerPub = "abc"; }, key},
        {"empty psk", [](TunnelParams& p) { p.PSK = ""; }, key},
        {"key without padding", [](TunnelParams& p) { p.PSK = kPsk.substr(0, 43); }, key},
        // addresses
        {"IPv4 only", [](TunnelParams& p) { p.Address = "10.66.0.7/32"; }, ""},
        {"no spaces", [](TunnelParams& p) { p.Address = "10.66.0.7/32,fd00::7/128"; }, ""},
        {"tabs and spaces", [](TunnelParams& p) { p.Address = "\t10.66.0.7/32 ,\tfd00::7/128 "; },
         ""},
        {"fc00::/7 lower half", [](TunnelParams& p) { p.Address = "10.0.0.1/32, fc00::1/128"; },
         ""},
        {"no prefix length", [](TunnelParams& p) { p.Address = "10.66.0.7"; }, addr},
        {"IPv4 /24", [](TunnelParams& p) { p.Address = "10.66.0.7/24"; }, addr},
        {"IPv6 outside fc00::/7",
         [](TunnelParams& p) { p.Address = "10.66.0.7/32, 2001:db8::7/128"; }, addr},
        {"just above fc00::/7", [](TunnelParams& p) { p.Address = "10.66.0.7/32, fe00::7/128"; },
         addr},
        {"IPv6 /64", [](TunnelParams& p) { p.Address = "10.66.0.7/32, fd00::7/64"; }, addr},
        {"IPv6 alone", [](TunnelParams& p) { p.Address = "fd00::7/128"; }, addr},
        {"IPv4-mapped first", [](TunnelParams& p) { p.Address = "::ffff:10.66.0.7/32"; }, addr},
        {"two IPv4", [](TunnelParams& p) { p.Address = "10.66.0.7/32, 10.66.0.8/32"; }, addr},
        {"three parts",
         [](TunnelParams& p) { p.Address = "10.66.0.7/32, fd00::7/128, fd00::8/128"; }, addr},
        {"trailing comma", [](TunnelParams& p) { p.Address = "10.66.0.7/32,"; }, addr},
        {"empty", [](TunnelParams& p) { p.Address = ""; }, addr},
        {"line break would split the config line",
         [](TunnelParams& p) { p.Address = "10.66.0.7/32,\nfd00::7/128"; }, addr},
        // DNS
        {"DNS with leading space", [](TunnelParams& p) { p.DNS = " 10.66.0.1"; }, dns},
        {"two DNS servers", [](TunnelParams& p) { p.DNS = "10.66.0.1, 10.66.0.2"; }, dns},
        {"IPv6 DNS", [](TunnelParams& p) { p.DNS = "fd00::1"; }, dns},
        {"IPv4-mapped DNS", [](TunnelParams& p) { p.DNS = "::ffff:10.66.0.1"; }, dns},
        {"DNS with prefix", [](TunnelParams& p) { p.DNS = "10.66.0.1/32"; }, dns},
        {"empty DNS", [](TunnelParams& p) { p.DNS = ""; }, dns},
        // endpoint and port
        {"IPv4 endpoint, no domain check",
         [](TunnelParams& p) { p.Endpoint = "203.0.113.5:51820"; }, ""},
        {"upper-case name under the domain",
         [](TunnelParams& p) { p.Endpoint = upper("fr1" + kSuffix) + ":51820"; }, ""},
        {"deeper name under the domain",
         [](TunnelParams& p) { p.Endpoint = "a-1.b2" + kSuffix + ":1"; }, ""},
        {"port 65535", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:65535"; }, ""},
        {"port with plus sign", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:+51820"; }, ""},
        {"port with leading zeros", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:051820"; }, ""},
        {"no colon", [](TunnelParams& p) { p.Endpoint = "203.0.113.5"; }, ep},
        {"port 0", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:0"; }, port},
        {"port 65536", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:65536"; }, port},
        {"negative port", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:-1"; }, port},
        {"huge port", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:99999999999999999999999"; },
         port},
        {"empty port", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:"; }, port},
        {"sign only", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:+"; }, port},
        {"two signs", [](TunnelParams& p) { p.Endpoint = "203.0.113.5:+-1"; }, port},
        {"space in port", [](TunnelParams& p) { p.Endpoint = "203.0.113.5: 51820"; }, port},
        {"bracketed IPv6 endpoint", [](TunnelParams& p) { p.Endpoint = "[fd00::1]:51820"; }, port},
        {"bare IPv6 endpoint", [](TunnelParams& p) { p.Endpoint = "fd00::1"; }, port},
        {"port checked before host", [](TunnelParams& p) { p.Endpoint = "example.org:0"; }, port},
        {"name outside the domain", [](TunnelParams& p) { p.Endpoint = "vpn.example.org:51820"; },
         ep},
        {"the domain itself", [](TunnelParams& p) { p.Endpoint = kSuffix.substr(1) + ":51820"; },
         ep},
        {"suffix without a label", [](TunnelParams& p) { p.Endpoint = kSuffix + ":51820"; }, ep},
        {"suffix glued to a label",
         [](TunnelParams& p) { p.Endpoint = "evil" + kSuffix.substr(1) + ":1"; }, ep},
        {"label starting with a hyphen",
         [](TunnelParams& p) { p.Endpoint = "-fr1" + kSuffix + ":51820"; }, ep},
        {"empty label", [](TunnelParams& p) { p.Endpoint = "fr1." + kSuffix + ":51820"; }, ep},
        {"64-character label",
         [](TunnelParams& p) { p.Endpoint = std::string(64, 'a') + kSuffix + ":51820"; }, ep},
        {"63-character label",
         [](TunnelParams& p) { p.Endpoint = std::string(63, 'a') + kSuffix + ":51820"; }, ""},
        {"name followed by a line break",
         [](TunnelParams& p) { p.Endpoint = "fr1" + kSuffix + "\n:51820"; }, ep},
        {"empty host", [](TunnelParams& p) { p.Endpoint = ":51820"; }, ep},
        {"IPv4 shorthand is a name, not an address",
         [](TunnelParams& p) { p.Endpoint = "10.1:51820"; }, ep},
        {"very long name is refused without harm",
         [](TunnelParams& p) {
             std::string host;
             while (host.size() < 200000)
                 host += "abcdefgh.";
             p.Endpoint = host + kSuffix.substr(1) + ":51820";
         },
         ep},
        // routes
        {"one route", [](TunnelParams& p) { p.Allowed = "10.0.0.0/8"; }, ""},
        {"host bits set", [](TunnelParams& p) { p.Allowed = "10.1.2.3/8,fd00::1/64"; }, ""},
        {"spaces around routes", [](TunnelParams& p) { p.Allowed = " 0.0.0.0/0 ,  ::/0 "; }, ""},
        {"empty routes", [](TunnelParams& p) { p.Allowed = ""; }, routes},
        {"trailing comma", [](TunnelParams& p) { p.Allowed = "0.0.0.0/0,"; }, routes},
        {"route without length", [](TunnelParams& p) { p.Allowed = "10.0.0.1"; }, routes},
        {"IPv4 length 33", [](TunnelParams& p) { p.Allowed = "10.0.0.0/33"; }, routes},
        {"route with zone", [](TunnelParams& p) { p.Allowed = "fe80::1%eth0/64"; }, routes},
        {"line break between routes", [](TunnelParams& p) { p.Allowed = "0.0.0.0/0,\n::/0"; },
         routes},
        {"1024 routes", [](TunnelParams& p) { p.Allowed = routeList(1024); }, ""},
        {"1025 routes", [](TunnelParams& p) { p.Allowed = routeList(1025); }, routes},
        {"64 KiB of routes", [](TunnelParams& p) { p.Allowed = padTo(65536); }, ""},
        {"one byte over 64 KiB", [](TunnelParams& p) { p.Allowed = padTo(65537); }, routes},
        // keepalive
        {"keepalive 0", [](TunnelParams& p) { p.Keepalive = 0; }, ""},
        {"keepalive 120", [](TunnelParams& p) { p.Keepalive = 120; }, ""},
        {"keepalive 121", [](TunnelParams& p) { p.Keepalive = 121; }, ka},
        {"keepalive -1", [](TunnelParams& p) { p.Keepalive = -1; }, ka},
        {"keepalive minimum", [](TunnelParams& p) { p.Keepalive = INT64_MIN; }, ka},
        // only the first failure is reported
        {"bad key hides everything else",
         [](TunnelParams& p) {
             p.PSK = "";
             p.Address = "x";
             p.DNS = "";
             p.Endpoint = "";
             p.Allowed = "";
             p.Keepalive = -1;
         },
         key},
        {"bad address hides DNS",
         [](TunnelParams& p) {
             p.Address = "x";
             p.DNS = "";
         },
         addr},
        {"bad DNS hides endpoint",
         [](TunnelParams& p) {
             p.DNS = "";
             p.Endpoint = "";
         },
         dns},
        {"bad endpoint hides routes",
         [](TunnelParams& p) {
             p.Endpoint = "x";
             p.Allowed = "";
         },
         ep},
        {"bad routes hide keepalive",
         [](TunnelParams& p) {
             p.Allowed = "";
             p.Keepalive = 500;
         },
         routes},
    };
    for (const auto& c : cases) {
        TunnelParams p = validParams();
        c.change(p);
        auto r = p.Validate();
        // The whole text is compared, so no key material can ride along in it.
        EXPECT_EQ(r ? std::string() : r.error().text, c.want) << c.what;
    }
}

TEST(ValidKey, CanonicalPaddedBase64OfThirtyTwoBytes) {
    const std::string zeros = std::string(43, 'A') + "=";
    const std::vector<std::pair<std::string, bool>> cases = {
        {kPriv, true},
        {zeros, true},
        {std::string(42, 'A') + "E=", true},  // last data character uses only data bits
        {std::string(42, 'A') + "B=", false}, // unused trailing bits not zero
        {std::string(42, 'A') + "D=", false},
        {zeros.substr(0, 43), false},          // padding missing
        {zeros + "=", false},                  // 45 characters
        {std::string(44, 'A'), false},         // 33 bytes, no padding
        {std::string(41, 'A') + "A==", false}, // 31 bytes
        {"", false},
        {" " + zeros, false},
        {zeros + "\n", false},
        {zeros.substr(0, 20) + "\n" + zeros.substr(20), false},
        {std::string(42, 'A') + "_=", false}, // URL-safe alphabet
        {std::string(42, 'A') + "-=", false},
        {std::string(41, 'A') + "+/=", false}, // trailing bits of "/" not zero
        {std::string(41, 'A') + "/A=", true},
        {std::string(20, 'A') + "=" + std::string(23, 'A'), false}, // "=" inside
    };
    for (const auto& [key, want] : cases)
        EXPECT_EQ(validKey(key), want) << "\"" << key << "\"";
}

TEST(TunnelParamsWgQuick, ElevenLinesExactly) {
    TunnelParams p = validParams();
    EXPECT_EQ(p.WgQuick(), "[Interface]\n"
                           "PrivateKey = " +
                               kPriv +
                               "\n"
                               "Address = 10.66.0.7/32, fd00::7/128\n"
                               "DNS = 10.66.0.1\n"
                               "\n"
                               "[Peer]\n"
                               "PublicKey = " +
                               kPub +
                               "\n"
                               "PresharedKey = " +
                               kPsk +
                               "\n"
                               "Endpoint = fr1" +
                               kSuffix +
                               ":51820\n"
                               "AllowedIPs = 0.0.0.0/0, ::/0\n"
                               "PersistentKeepalive = 25\n");
}

TEST(TunnelParamsWgQuick, RendersFieldsVerbatimAndAnyKeepalive) {
    TunnelParams p; // an unchecked, empty record still gives all eleven lines
    const std::string empty = "[Interface]\nPrivateKey = \nAddress = \nDNS = \n\n[Peer]\n"
                              "PublicKey = \nPresharedKey = \nEndpoint = \nAllowedIPs = \n"
                              "PersistentKeepalive = ";
    for (auto [keepalive, text] : {std::pair<int64_t, const char*>{0, "0"},
                                   {120, "120"},
                                   {-7, "-7"},
                                   {INT64_MIN, "-9223372036854775808"}}) {
        p.Keepalive = keepalive;
        EXPECT_EQ(p.WgQuick(), empty + text + "\n");
    }
    p = validParams();
    p.Endpoint = "FR1.VELMARO-VPN.FR:+051820";
    p.Address = " 10.66.0.7/32 ";
    const std::string text = p.WgQuick();
    EXPECT_NE(text.find("\nEndpoint = FR1.VELMARO-VPN.FR:+051820\n"), std::string::npos);
    EXPECT_NE(text.find("\nAddress =  10.66.0.7/32 \n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(TunnelParamsHost, TextBeforeTheFirstColon) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fr1.velmaro-vpn.fr:51820", "fr1.velmaro-vpn.fr"},
        {"203.0.113.5:51820", "203.0.113.5"},
        {"no-port", "no-port"},
        {"[fd00::1]:51820", "[fd00"},
        {":51820", ""},
        {"", ""},
    };
    for (const auto& [endpoint, want] : cases) {
        TunnelParams p;
        p.Endpoint = endpoint;
        EXPECT_EQ(p.Host(), want) << endpoint;
    }
}

} // namespace
} // namespace velmaro
