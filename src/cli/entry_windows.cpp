#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/interface_link.h"
#include "core/wide_windows.h"
#include "store/store.h"
#include "sys/self_exe.h"

int wmain(int argc, wchar_t** argv) {
    using namespace velmaro;
    // The texts are UTF-8; the console shows them as such.
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++)
        args.push_back(narrow(argv[i]));
    std::string program; // empty when unknown: starting it then fails with a message
    if (auto self = selfExePath())
        if (auto beside = interfaceProgramBeside(*self))
            program = *beside;
    CliContext ctx{
        .dataDir = userDataDir(), .program = program, .out = std::cout, .err = std::cerr};
    int code = runCli(args, ctx);
    std::cout.flush();
    std::cerr.flush();
    return code;
}
