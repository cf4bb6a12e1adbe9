// Prints the helper's systemd unit for the executable path given (tests/bench/unit_exposure.sh).
#include <cstdio>

#include "install/helper_unit_linux.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velmaro_unit_text EXE_PATH\n", stderr);
        return 2;
    }
    auto text = velmaro::helperUnitText(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().text.c_str());
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}
