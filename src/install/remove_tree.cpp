#include <filesystem>

#include "core/utf8_path.h"
#include "install/install_platform.h"

namespace velmaro {

// Links inside are removed, never followed.
Status removeTree(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(utf8Path(dir), ec);
    if (ec)
        return fail(ec.message());
    return {};
}

} // namespace velmaro
