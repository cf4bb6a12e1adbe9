// Shared by the window opener's tests of both editions: a given environment, and the lines a
// stand-in program appends to a file as it is started.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/browser.h"

namespace velmaro::test {

inline EnvReader envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
}

// The file's lines once it has `count` of them, or what it has after 10 s.
inline std::vector<std::string> linesOf(const std::string& file, size_t count) {
    std::vector<std::string> got;
    for (int i = 0; i < 500; ++i) {
        got.clear();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        if (got.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
}

} // namespace velmaro::test
