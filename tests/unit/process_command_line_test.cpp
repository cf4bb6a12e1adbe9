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

// Reading a command line back gives every argument the quoting above wrote, and what
// browsers' own launchers write.
TEST(ProcessCommandLine, SplitGivesTheArgumentsBack) {
    std::vector<std::string> args;
    for (const auto& c : quoteCases())
        args.push_back(c.arg);
    const std::string program = R"(C:\Program Files\Edge\msedge.exe)";
    std::vector<std::string> want = {program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(splitWindowsCommandLine(windowsCommandLine(program, args)), want);

    struct Case {
        std::string line;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"("C: b\c.exe" --x="C:\d e" g)", {R"(C: b\c.exe)", R"(--x=C:\d e)", "g"}},
        {R"(C:.exe  a\"b "c""d" e\)", {R"(C:.exe)", R"(a"b)", R"(c"d)", R"(e\)"}},
        {"prog", {"prog"}},
        {"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitWindowsCommandLine(c.line), c.want) << c.line;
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
