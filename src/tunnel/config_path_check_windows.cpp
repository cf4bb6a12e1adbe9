#include "tunnel/config_path_check.h"

#include <windows.h>

#include "core/wide_windows.h"

namespace velmaro {

// Windows file names ignore letter case: ordinal comparison with simple case folding.
bool sameConfigPath(const std::string& a, const std::string& b) {
    std::wstring wa = widen(cleanPath(a, '\\')), wb = widen(cleanPath(b, '\\'));
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

} // namespace velmaro
