// The text of the Linux autostart entry: the Exec quoting and the entry as a whole. Pure text,
// checked on both editions.
#include <gtest/gtest.h>

#include "autostart_exec_parser.h"
#include "install/autostart_entry.h"

namespace velmaro::test {
namespace {

struct ExecCase {
    const char* what;
    std::string path;
    std::string execValue; // as written after "Exec=" in the file
};

// Raw strings hold the file's text: a quoted backslash is escaped once by the quoting and once
// more because Exec is a string value.
const ExecCase kExecCases[] = {
    {"plain path", "/opt/velmaro-vpn/velmaro-vpn", "/opt/velmaro-vpn/velmaro-vpn --background"},
    {"space", "/home/zoé/Mes programmes/velmaro-vpn",
     R"("/home/zoé/Mes programmes/velmaro-vpn" --background)"},
    {"double quote", R"(/tmp/a"b)", R"("/tmp/a\\"b" --background)"},
    {"dollar", "/tmp/$HOME/x", R"("/tmp/\\$HOME/x" --background)"},
    {"backtick", "/tmp/`id`", R"("/tmp/\\`id\\`" --background)"},
    {"backslash", R"(/tmp/a\b)", R"("/tmp/a\\\\b" --background)"},
    {"percent", "/tmp/50%/x", "/tmp/50%%/x --background"},
    {"percent and space", "/tmp/50 %", R"("/tmp/50 %%" --background)"},
    {"single quote, not escaped", "/tmp/it's", R"("/tmp/it's" --background)"},
    {"tilde", "/tmp/~x", R"("/tmp/~x" --background)"},
    {"shell characters", "/tmp/a;b|c&d", R"("/tmp/a;b|c&d" --background)"},
    {"equals sign is not reserved", "/tmp/a=b", "/tmp/a=b --background"},
};

TEST(AutostartExec, QuotesByTheDesktopEntryRules) {
    for (const auto& c : kExecCases) {
        auto value = desktopExecValue({c.path, "--background"});
        ASSERT_TRUE(value) << c.what;
        EXPECT_EQ(*value, c.execValue) << c.what;
    }
}

TEST(AutostartExec, ReadsBackAsTheSameArguments) {
    std::vector<std::string> paths;
    for (const auto& c : kExecCases)
        paths.push_back(c.path);
    paths.push_back(R"(/tmp/ a"b$c`d\e%f~g|h&i;j*k?l#m(n)o<p>q'r s)");
    paths.push_back(R"(/tmp/trailing\)");
    paths.push_back("/tmp/%%");
    for (const auto& p : paths) {
        const std::vector<std::string> argv = {p, "--background"};
        auto value = desktopExecValue(argv);
        ASSERT_TRUE(value) << p;
        EXPECT_EQ(parseExecValue(*value), argv) << p << " written as " << *value;
    }
}

TEST(AutostartExec, RefusesControlCharacters) {
    const std::string refused[] = {"/tmp/a\nb",
                                   "/tmp/a\rb",
                                   "/tmp/a\tb",
                                   "/tmp/a\x7f"
                                   "b",
                                   "/tmp/a\x1b",
                                   std::string("/tmp/a\0b", 8)};
    for (const auto& p : refused) {
        EXPECT_FALSE(desktopExecArgument(p)) << "accepted [" << p << "]";
        EXPECT_FALSE(autostartEntryText(p)) << "accepted [" << p << "]";
    }
}

TEST(AutostartExec, EmptyArgumentStaysAnArgument) {
    auto value = desktopExecValue({"/bin/x", ""});
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, R"(/bin/x "")");
}

TEST(AutostartEntry, StartsTheProgramInTheBackground) {
    auto text = autostartEntryText("/opt/velmaro-vpn/velmaro-vpn");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=VELMARO VPN\n"
                     "Exec=/opt/velmaro-vpn/velmaro-vpn --background\n"
                     "X-GNOME-Autostart-enabled=true\n"
                     "Terminal=false\n");
}

} // namespace
} // namespace velmaro::test
