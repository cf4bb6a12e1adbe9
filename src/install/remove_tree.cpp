#include <filesystem>

#include "install/install_platform.h"

namespace velmaro {

// Links inside are removed, never followed.
Status removeTree(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::u8string(
                                    reinterpret_cast<const char8_t*>(dir.data()), dir.size())),
                                ec);
    if (ec)
        return fail(ec.message());
    return {};
}

} // namespace velmaro
