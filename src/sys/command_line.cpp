#include "sys/command_line.h"

namespace velmaro {

std::string quoteWindowsArg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only in front of a quote: there they are doubled and
        // the quote gets one more of its own.
        if (c == '"')
            out.append(2 * backslashes + 1, '\\');
        else
            out.append(backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\'); // before the closing quote
    out += '"';
    return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quoteWindowsArg(program);
    for (const auto& a : args)
        line += " " + quoteWindowsArg(a);
    return line;
}

std::vector<std::string> splitWindowsCommandLine(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    // The program: quotes group, backslashes are plain characters.
    std::string program;
    for (bool quoted = false; i < line.size() && (quoted || !blank(i)); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    out.push_back(std::move(program));
    for (;;) {
        while (i < line.size() && blank(i))
            ++i;
        if (i >= line.size())
            return out;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(i))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // 2n backslashes and a quote: n backslashes and a quote that opens or closes;
                // 2n+1: n backslashes and a literal quote.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"'; // a doubled quote inside quotes is one quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            arg.append(backslashes, '\\');
            if (i < line.size() && (quoted || !blank(i)))
                arg += line[i++];
        }
        out.push_back(std::move(arg));
    }
}

Result<std::string> cmdQuotedPath(std::string_view path) {
    if (path.empty())
        return fail(std::string("chemin vide : rien à passer à cmd"));
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f)
            return fail(std::string("ce chemin contient un caractère de contrôle : cmd ne peut "
                                    "pas le recevoir"));
        if (c == '"' || c == '%')
            return fail("ce chemin contient un guillemet ou un % : cmd ne peut pas le recevoir : " +
                        std::string(path));
    }
    return "\"" + std::string(path) + "\"";
}

} // namespace velmaro
