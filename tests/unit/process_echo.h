// The argument-echo program next to the test executable (tests/argv_echo), and how to read
// what it wrote back.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sys/self_exe.h"

namespace velmaro::test {

inline std::string echoProgram() {
    const std::string self = selfExePath().value_or("");
    const std::string dir = self.substr(0, self.find_last_of("/\\") + 1);
    return dir + (self.ends_with(".exe") ? "argv-echo.exe" : "argv-echo");
}

inline nlohmann::json echoed(const std::string& out) {
    return nlohmann::json::parse(out, nullptr, false);
}

} // namespace velmaro::test
