// The desktop's dialog program (zenity, else kdialog) when a display is there; otherwise, or
// when the dialog cannot be shown, standard error.
#include <cstdio>

#include "shell/browser.h"
#include "shell/msgbox.h"
#include "shell/msgbox_linux.h"
#include "sys/process.h"

namespace velmaro {

Command dialogCommand(const std::string& program, const std::string& title, const std::string& text,
                      int style) {
    const bool error = style == kMsgError;
    if (program.ends_with("/kdialog"))
        return {program, {"--title", title, error ? "--error" : "--msgbox", text}};
    // Plain text: the message may hold characters zenity would take for markup.
    return {program,
            {error ? "--error" : "--info", "--no-markup", "--title", title, "--text", text}};
}

std::string dialogProgram() {
    if (!hasDesktop())
        return {};
    for (const char* name : {"zenity", "kdialog"})
        if (auto p = systemProgram(name); !p.empty())
            return p;
    return {};
}

// Both programs end with 0 for OK and 1 when the box is closed otherwise; anything else means
// no box was shown.
void msgBoxWith(const std::string& program, const std::string& title, const std::string& text,
                int style) {
    if (!program.empty()) {
        Command c = dialogCommand(program, title, text, style);
        auto r = runProgram(c.program, c.args, {.output = Output::Discard, .timeout = kNoDeadline});
        if (r && (r->exitCode == 0 || r->exitCode == 1))
            return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

void msgBox(const std::string& title, const std::string& text, int style) {
    msgBoxWith(dialogProgram(), title, text, style);
}

} // namespace velmaro
