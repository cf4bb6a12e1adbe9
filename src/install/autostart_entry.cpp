#include "install/autostart_entry.h"

namespace velmaro {

namespace {
// Characters that make an Exec argument need double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside the double quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::string doublePercents(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}
} // namespace

Result<std::string> desktopExecArgument(std::string_view arg) {
    for (char c : arg) {
        if (isControl(c))
            return fail("chemin du programme impossible à écrire dans l'entrée de démarrage : "
                        "caractère de contrôle");
    }
    const bool needsQuotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    if (!needsQuotes)
        return doublePercents(arg);
    std::string quoted = "\"";
    for (char c : arg) {
        if (kEscapedInQuotes.find(c) != std::string_view::npos)
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return doublePercents(quoted);
}

Result<std::string> desktopExecValue(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        auto quoted = desktopExecArgument(arg);
        if (!quoted)
            return fail(quoted.error());
        if (!line.empty())
            line += ' ';
        line += *quoted;
    }
    // Exec is a string value: its own escapes are undone before the quoting is.
    std::string value;
    for (char c : line) {
        value += c;
        if (c == '\\')
            value += '\\';
    }
    return value;
}

Result<std::string> autostartEntryText(const std::string& exePath) {
    auto exec = desktopExecValue({exePath, "--background"});
    if (!exec)
        return fail(exec.error());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=VELMARO VPN\n"
           "Exec=" +
           *exec +
           "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "Terminal=false\n";
}

} // namespace velmaro
