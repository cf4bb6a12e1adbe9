// The command line's reading of ui.addr (the token goes to the loopback address only) and
// its French figures.
#include "cli/interface_address.h"
#include "cli/status_text.h"

namespace velmaro {
namespace {

TEST(CliAddress, OnlyTheLoopbackOpenURLIsAccepted) {
    const std::string token(48, 'a');
    struct Case {
        std::string text;
        std::optional<InterfaceAddress> want;
    };
    const Case cases[] = {
        {"http://127.0.0.1:41234/open?t=" + token + "\n", InterfaceAddress{41234, token}},
        {"http://127.0.0.1:1/open?t=ab12\n", InterfaceAddress{1, "ab12"}},
        {"http://127.0.0.1:41234/open?t=" + token, InterfaceAddress{41234, token}},
        // Anything that could carry the token off this machine, or to another path.
        {"http://127.0.0.2:41234/open?t=" + token, std::nullopt},
        {"http://localhost:41234/open?t=" + token, std::nullopt},
        {"http://127.0.0.1.evil:41234/open?t=" + token, std::nullopt},
        {"http://127.0.0.1@evil:41234/open?t=" + token, std::nullopt},
        {"https://127.0.0.1:41234/open?t=" + token, std::nullopt},
        {"http://127.0.0.1:41234/open?c=" + token, std::nullopt},
        // Ports out of range or not a number; a token that would break the header.
        {"http://127.0.0.1:0/open?t=ab", std::nullopt},
        {"http://127.0.0.1:65536/open?t=ab", std::nullopt},
        {"http://127.0.0.1:+80/open?t=ab", std::nullopt},
        {"http://127.0.0.1:/open?t=ab", std::nullopt},
        {"http://127.0.0.1:80/open?t=", std::nullopt},
        {"http://127.0.0.1:80/open?t=ab\r\nX: y", std::nullopt},
        {"http://127.0.0.1:80/open?t=ab; other=1", std::nullopt},
        {"http://127.0.0.1:80/open?t=ab\n\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInterfaceAddress(c.text), c.want) << c.text;
}

// Units step by 1024 and the decimal mark is a comma: 1536 / 1024 gives 1,50, while 50,5 keeps a
// single decimal. Negative input counts as zero. 3725 seconds is 1 hour, 2 minutes and 5 seconds.
TEST(CliText, FiguresAsTheWindowWritesThem) {
    EXPECT_EQ(formatBytes(0), "0 o");
    EXPECT_EQ(formatBytes(1023), "1023 o");
    EXPECT_EQ(formatBytes(1536), "1,50 Ko");
    EXPECT_EQ(formatBytes(50.5 * 1024 * 1024), "50,5 Mo");
    EXPECT_EQ(formatBytes(-5), "0 o");
    EXPECT_EQ(formatDuration(3725), "01:02:05");
    EXPECT_EQ(formatDuration(-3), "00:00:00");
}

TEST(CliText, StatusLinesFollowTheSnapshot) {
    auto snapshot = nlohmann::json::parse(R"({
        "paired": true, "blocked": false,
        "tunnel": {"state": "on", "rx": 2048, "tx": 0, "error": "", "since": 1000},
        "device": {"name": "PC", "ip": "10.66.0.2", "server": "fr2.example", "dns": "10.66.0.1"},
        "server": {"profile": "p1", "profile_label": "Standard", "exit_ip": "198.51.100.7", "exit_ip6": ""}
    })");
    // The second argument is the current Unix time: 1061 - 1000 is 61 seconds, shown as 00:01:01.
    // The empty exit_ip6 and error add no line.
    EXPECT_EQ(statusText(snapshot, 1061),
              "VELMARO VPN : Protégé\nAppareil : PC (10.66.0.2)\nServeur : fr2.example\n"
              "Adresse de sortie : 198.51.100.7\nConnecté depuis : 00:01:01\nReçu : 2,00 Ko\n"
              "Envoyé : 0 o\nProfil : Standard\n");
    // exit_ip stays in the snapshot, so the check below shows that the text drops the address
    // because of the state, not because the value is gone.
    snapshot["tunnel"]["state"] = "off";
    snapshot["blocked"] = true;
    snapshot["block_notice"] = "Trafic bloqué : la connexion VPN est interrompue.";
    EXPECT_EQ(tunnelTitle(snapshot), "Trafic bloqué");
    EXPECT_TRUE(statusText(snapshot, 0).find("Adresse de sortie") == std::string::npos);
    EXPECT_TRUE(statusText({{"paired", false}}, 0).starts_with("Cet appareil n'est pas associé"));
}

// Whatever answers on the port, an odd member reads as empty instead of ending the program.
TEST(CliText, MistypedMembersReadAsEmpty) {
    // These texts are valid JSON, so parse() succeeds and only the member types are odd.
    for (const char* text :
         {R"({"paired": "yes"})", R"([1, 2])", R"("text")",
          R"({"paired": true, "tunnel": [1], "device": 5, "server": "x"})",
          R"({"paired": true, "tunnel": {"state": 1, "since": "x", "rx": null}})"}) {
        const auto snapshot = nlohmann::json::parse(text);
        const std::string out = statusText(snapshot, 0);
        EXPECT_FALSE(out.empty()) << text;
        // The search is case-sensitive: the message for an unpaired device begins with "Cet
        // appareil", in lower case, and that phrase does not trip it.
        EXPECT_TRUE(out.find("Appareil") == std::string::npos) << text;
    }
    // The text "true" is not the boolean true, so the title is not the blocked one.
    EXPECT_EQ(tunnelTitle(nlohmann::json::parse(R"({"blocked": "true"})")), "Non connecté");
}

} // namespace
} // namespace velmaro
