// Awkward arguments and their Windows command-line form: checked as text natively and passed
// for real to a program (both editions) to see that it receives them unchanged.
#pragma once

#include <string>
#include <vector>

namespace velmaro::test {

struct QuoteCase {
    std::string arg;
    std::string quoted;
};

inline const std::vector<QuoteCase>& quoteCases() {
    static const std::vector<QuoteCase> cases = {
        {"plain", "plain"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {" ", R"(" ")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(")", R"("\"")"},
        {R"("")", R"("\"\"")"},
        {R"(C:\dir\)", R"(C:\dir\)"},             // no quoting: backslashes stay as they are
        {R"(C:\my dir\)", R"("C:\my dir\\")"},    // doubled before the closing quote
        {R"(C:\my dir\\)", R"("C:\my dir\\\\")"}, // each one doubled
        {R"(a\"b)", R"("a\\\"b")"},               // before a quote: doubled, plus one
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(\\server\share\x y)", R"("\\server\share\x y")"}, // not before a quote: as they are
        {R"(\)", R"(\)"},
        {R"(\")", R"("\\\"")"},
        {"été à Paris", R"("été à Paris")"},
        {"日本語", "日本語"},
        {"--opt=a b", R"("--opt=a b")"},
        {"&|<>^%!", "&|<>^%!"}, // the C runtime gives these no meaning
        {"new\nline", "new\nline"},
    };
    return cases;
}

} // namespace velmaro::test
