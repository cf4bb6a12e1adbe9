#include <cstdlib>

#include "argv_echo.h"

namespace velmaro::test {

std::string echoEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

nlohmann::json echoStartFacts() {
    return nlohmann::json::object();
}

} // namespace velmaro::test

int main(int argc, char** argv) {
    return velmaro::test::echoMain(std::vector<std::string>(argv + 1, argv + argc));
}
