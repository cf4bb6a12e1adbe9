#include <windows.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "core/wide_windows.h"

int wmain(int argc, wchar_t** argv) {
    // The texts are UTF-8; the console shows them as such.
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
        args.push_back(velmaro::narrow(argv[i]));
    return velmaro::runCliMain(args);
}
