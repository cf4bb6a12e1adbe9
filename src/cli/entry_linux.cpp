#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/interface_link.h"
#include "store/store.h"
#include "sys/self_exe.h"

int main(int argc, char** argv) {
    using namespace velmaro;
    std::vector<std::string> args(argv + 1, argv + argc);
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
