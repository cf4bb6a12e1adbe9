#include "tunnel/config_path_check.h"

namespace velmaro {

// Linux file names are case-sensitive: the cleaned paths must be identical.
bool sameConfigPath(const std::string& a, const std::string& b) {
    return cleanPath(a, '/') == cleanPath(b, '/');
}

} // namespace velmaro
