// The Windows command-line rules, as text: the C runtime's quoting and the quoting of paths
// for cmd.exe.
#include <gtest/gtest.h>

#include "process_cases.h"
#include "sys/command_line.h"

namespace velmaro::test {
namespace {

TEST(ProcessCommandLine, QuotesEachArgumentForTheCRuntime) {
    for (const auto& c : quoteCases())
        EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted) << "argument [" << c.arg << "]";
}

TEST(ProcessCommandLine, ProgramPathComesFirstQuotedTheSameWay) {
    EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\VELMARO VPN\velmaro-vpn.exe)",
                                 {"--tunnelservice", R"(C:\Program Data\x.conf)", ""}),
              R"("C:\Program Files\VELMARO VPN\velmaro-vpn.exe" --tunnelservice )"
              R"("C:\Program Data\x.conf" "")");
    EXPECT_EQ(windowsCommandLine(R"(C:\Windows\system32\sc.exe)", {}),
              R"(C:\Windows\system32\sc.exe)");
}

TEST(ProcessCommandLine, CmdPathsInPlainQuotes) {
    const std::string ok[] = {R"(C:\Program Files\VELMARO VPN\velmaro-vpn.exe)",
                              R"(C:\a&b^c (x86)\d!e)", "C:\\Users\\Zoé\\données"};
    for (const auto& p : ok) {
        auto q = cmdQuotedPath(p);
        ASSERT_TRUE(q) << p;
        EXPECT_EQ(*q, "\"" + p + "\"");
    }
}

TEST(ProcessCommandLine, CmdRefusesPathsItWouldMisread) {
    const std::string refused[] = {
        R"(C:\a"b)",                  // cmd has no escaped quote
        R"(C:\%TEMP%\x)",             // expanded even inside quotes
        "C:\\50%",                    //
        "C:\\a\nb",       "C:\\a\rb", // would end the command
        "C:\\a\tb",       std::string("C:\\a\0b", 6),
        "C:\\a\x7f",      "",
    };
    for (const auto& p : refused) {
        auto q = cmdQuotedPath(p);
        ASSERT_FALSE(q) << "accepted [" << p << "]";
        EXPECT_NE(q.error().text.find("cmd"), std::string::npos) << q.error().text;
    }
}

} // namespace
} // namespace velmaro::test
