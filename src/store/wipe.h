// Overwrites a buffer that held secret material before it is released.
#pragma once

#include <string>

namespace velmaro {

inline void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

} // namespace velmaro
