/*
 * Passes the arguments after the program name on to runCliMain.
 */
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
    return velmaro::runCliMain(std::vector<std::string>(argv + 1, argv + argc));
}
